// The controller dialog: code, name and the two reader flags of one controller, and the
// way to its configuration dialog.
#include "dialogs/DialogIds.h"
#include "dialogs/DialogKit_win32.h"
#include "dialogs/DialogViews_win32.h"
#include "dialogs/ControllerDialog.h"

#include <algorithm>

namespace nc::ui {

namespace {

using namespace dialog_ids::controller;

// The field's text around its selection, as the input would find it.
void TextAroundSelection(HWND edit, std::string& before, std::string& after) {
  const int length = GetWindowTextLengthW(edit);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(edit, &text[0], length + 1);
  text.resize(static_cast<std::size_t>(length));
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  start = std::min<DWORD>(start, static_cast<DWORD>(text.size()));
  end = std::max(start, std::min<DWORD>(end, static_cast<DWORD>(text.size())));
  before = Utf8(text.substr(0, start));
  after = Utf8(text.substr(end));
}

std::string ClipboardText(HWND owner) {
  if (!OpenClipboard(owner)) return std::string();
  const auto closeClipboard = make_scope_exit([] { CloseClipboard(); });
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* chars = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  if (!chars) return std::string();
  const auto unlock = make_scope_exit([data] { GlobalUnlock(data); });
  return Utf8(chars);
}

// What a field does with a key or a paste it refuses: says why at once.
struct FieldRefusals {
  FieldBalloon balloon;
};

// Keys typed and text pasted into the code field pass the code filter, judged on the
// text as it would be afterwards; into the name field, the separators of the list are
// dropped. Whatever is refused is said at once, in a balloon on the field.
LRESULT CALLBACK FilterKeys(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
  auto* refusals = reinterpret_cast<FieldRefusals*>(data);
  if (message == WM_CHAR) {
    const auto key = static_cast<char32_t>(wParam);
    std::string refusal;
    if (id == kCodeEdit) {
      std::string before, after;
      TextAroundSelection(edit, before, after);
      refusal = CodeKeyRefusal(before, key, after);
    } else if (!AcceptNameKey(key)) {
      refusal = NameProblem(";");
    }
    if (!refusal.empty()) {
      MessageBeep(MB_OK);
      refusals->balloon.Show(edit, refusal);
      return 0;
    }
  }
  if (message == WM_PASTE && id == kCodeEdit) {
    std::string before, after;
    TextAroundSelection(edit, before, after);
    const std::string pasted = PastedCode(ClipboardText(edit));
    const std::string refusal = CodeInputRefusal(before, pasted, after);
    if (!refusal.empty()) {
      MessageBeep(MB_OK);
      refusals->balloon.Show(edit, refusal);
      return 0;
    }
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Wide(pasted).c_str()));
    return 0;
  }
  if (message == WM_KILLFOCUS) refusals->balloon.Hide();
  return DefSubclassProc(edit, message, wParam, lParam);
}

class ControllerDialog final : public ModalDialog {
 public:
  explicit ControllerDialog(IConfigDriver* driver) : ModalDialog("Параметры контролера.", 376, 200), driver_(driver) {}

  std::string code, name;
  bool readerIn = false, readerOut = false;

 protected:
  void OnInit() override {
    Add(L"STATIC", "Идентификатор контроллера:", SS_LEFT, 12, 16, 170, 20);
    HWND codeEdit = Add(L"EDIT", code, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 190, 12, 60, 22, kCodeEdit);
    SendMessageW(codeEdit, EM_LIMITTEXT, kCodeFieldLength, 0);
    Hint(codeEdit, "Идентификатор контроллера");
    Add(L"STATIC", "Наименование контроллера:", SS_LEFT, 12, 46, 170, 20);
    HWND nameEdit = Add(L"EDIT", name, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 190, 42, 176, 22, kNameEdit);
    Hint(nameEdit, "Наименование контроллера");
    codeMarked_ = !CodeMark(code).empty();
    SetWindowSubclass(codeEdit, FilterKeys, kCodeEdit, reinterpret_cast<DWORD_PTR>(&refusals_));
    SetWindowSubclass(nameEdit, FilterKeys, kNameEdit, reinterpret_cast<DWORD_PTR>(&refusals_));
    HWND in = Add(L"BUTTON", "Наличие считывателя на входе", WS_TABSTOP | BS_AUTOCHECKBOX, 12, 74, 350, 20, kReaderIn);
    SendMessageW(in, BM_SETCHECK, readerIn ? BST_CHECKED : BST_UNCHECKED, 0);
    Hint(in, "Наличие считывателя на входе");
    HWND out =
        Add(L"BUTTON", "Наличие считывателя на выходе", WS_TABSTOP | BS_AUTOCHECKBOX, 12, 98, 350, 20, kReaderOut);
    SendMessageW(out, BM_SETCHECK, readerOut ? BST_CHECKED : BST_UNCHECKED, 0);
    Hint(out, "Наличие считывателя на выходе");
    HWND settings = Add(L"BUTTON", "Настроить параметры контроллера", WS_TABSTOP | BS_PUSHBUTTON, 12, 126, 352, 26,
                        kSettingsButton);
    Hint(settings, "Открыть форму настройки контроллера");
    Hint(Add(L"BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 196, 166, 80, 26, IDOK), "Записать и закрыть");
    Hint(Add(L"BUTTON", "Отмена", WS_TABSTOP | BS_PUSHBUTTON, 284, 166, 80, 26, IDCANCEL),
         "Закрыть без сохранения настроек");
  }

  bool OnCommand(int id, int notification, HWND) override {
    // A code that names no controller is marked as soon as it is on screen.
    if (id == kCodeEdit && notification == EN_CHANGE) {
      const std::string mark = CodeMark(TextOf(Item(kCodeEdit)));
      codeMarked_ = !mark.empty();
      if (codeMarked_)
        refusals_.balloon.Show(Item(kCodeEdit), mark);
      else
        refusals_.balloon.Hide();
      InvalidateRect(Item(kCodeEdit), nullptr, TRUE);
      return true;
    }
    if (id == kNameEdit && notification == EN_CHANGE) {
      refusals_.balloon.Hide();
      return true;
    }
    if (id == kSettingsButton) {
      // The controller whose code is on screen, once it is one.
      std::int32_t address = 0;
      if (!CheckCode(address)) return true;
      // Which connection the exchange takes, when it is not the one the operator chose.
      const std::string notice = driver_ ? driver_->LinkNotice() : std::string();
      if (!notice.empty())
        MessageBoxW(hwnd_, Wide(notice).c_str(), L"Параметры контролера.", MB_OK | MB_ICONINFORMATION);
      ShowConfigurationDialog(hwnd_, driver_, address);
      return true;
    }
    if (id != IDOK) return false;
    refusals_.balloon.Hide();
    std::int32_t address = 0;
    if (!CheckCode(address)) return true;
    const std::string typedName = TextOf(Item(kNameEdit));
    // A pasted name can still hold what the keys cannot bring in.
    const std::string problem = NameProblem(typedName);
    if (!problem.empty()) {
      Refuse(problem, kNameEdit);
      return true;
    }
    code = TextOf(Item(kCodeEdit));
    name = typedName;
    readerIn = SendMessageW(Item(kReaderIn), BM_GETCHECK, 0, 0) == BST_CHECKED;
    readerOut = SendMessageW(Item(kReaderOut), BM_GETCHECK, 0, 0) == BST_CHECKED;
    End(IDOK);
    return true;
  }

  // A marked code is written in red.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
    if (message != WM_CTLCOLOREDIT || reinterpret_cast<HWND>(lParam) != Item(kCodeEdit) || !codeMarked_) return false;
    SetTextColor(reinterpret_cast<HDC>(wParam), RGB(192, 0, 0));
    SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
    result = reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
    return true;
  }

 private:
  // The code field read as a controller address; else the operator is told why.
  bool CheckCode(std::int32_t& address) {
    const std::string typed = TextOf(Item(kCodeEdit));
    if (TryControllerCode(typed, address)) return true;
    Refuse(CodeProblem(typed), kCodeEdit);
    return false;
  }
  void Refuse(const std::string& problem, int field) {
    refusals_.balloon.Hide();
    MessageBoxW(hwnd_, Wide(problem).c_str(), L"Параметры контролера.", MB_OK | MB_ICONWARNING);
    SetFocus(Item(field));
    SendMessageW(Item(field), EM_SETSEL, 0, -1);
  }

  IConfigDriver* driver_;
  FieldRefusals refusals_;
  bool codeMarked_ = false;
};

}  // namespace

bool EditController(HWND owner, IConfigDriver* driver, std::string& code, bool& readerOut, bool& readerIn,
                    std::string& name) {
  ControllerDialog dialog(driver);
  dialog.code = code;
  dialog.name = name;
  dialog.readerIn = readerIn;
  dialog.readerOut = readerOut;
  if (dialog.Run(owner) != IDOK) return false;
  code = dialog.code;
  name = dialog.name;
  readerIn = dialog.readerIn;
  readerOut = dialog.readerOut;
  return true;
}

}  // namespace nc::ui
