// The controller dialog: code, name and the two reader flags of one controller, and the
// way to its configuration dialog.
#include "dialogs/DialogIds.h"
#include "dialogs/DialogKit_win32.h"
#include "dialogs/DialogViews_win32.h"
#include "dialogs/ufm_ControllerEdit.h"

namespace nc::ui {

namespace {

using namespace dialog_ids::controller;

// Keys typed into the code field pass the code filter; into the name field, the
// separators of the list are dropped.
LRESULT CALLBACK FilterKeys(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
  // Only WM_CHAR is filtered. Pasted text and every other message reach the default procedure,
  // which is why OnCommand checks the name again.
  if (message == WM_CHAR) {
    const auto key = static_cast<char32_t>(wParam);
    // The subclass id tells the two fields apart. The code check appends the key to the current
    // text as if typed at the end, whatever the caret position.
    const bool accepted = id == kCodeEdit ? AcceptCodeKey(TextOf(edit), key) : AcceptNameKey(key);
    // Returning 0 without calling DefSubclassProc swallows the character.
    if (!accepted) return 0;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}

// Modal dialog for one controller. The public fields carry values in before Run and hold the
// edited values after OK.
class ControllerDialog final : public ModalDialog {
 public:
  ControllerDialog(IConfigDriver* driver, std::string controllersText)
      : ModalDialog("Параметры контролера.", 376, 200), driver_(driver), controllersText_(std::move(controllersText)) {}

  std::string code, name;
  bool readerIn = false, readerOut = false;

 protected:
  void OnInit() override {
    // Computed from the code passed in, before any editing; the settings button keeps using this
    // value.
    configurationAddress_ = ConfigurationAddress(code);
    Add(L"STATIC", "Идентификатор контроллера:", SS_LEFT, 12, 16, 170, 20);
    HWND codeEdit = Add(L"EDIT", code, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 190, 12, 60, 22, kCodeEdit);
    // Caps the typed length at kCodeFieldLength, the same limit IsDecimal enforces.
    SendMessageW(codeEdit, EM_LIMITTEXT, kCodeFieldLength, 0);
    Hint(codeEdit, "Идентификатор контроллера");
    Add(L"STATIC", "Наименование контроллера:", SS_LEFT, 12, 46, 170, 20);
    HWND nameEdit = Add(L"EDIT", name, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 190, 42, 176, 22, kNameEdit);
    Hint(nameEdit, "Наименование контроллера");
    // Both fields share FilterKeys, and their control ids serve as subclass ids.
    SetWindowSubclass(codeEdit, FilterKeys, kCodeEdit, 0);
    SetWindowSubclass(nameEdit, FilterKeys, kNameEdit, 0);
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

  bool OnCommand(int id, int, HWND) override {
    if (id == kSettingsButton) {
      // The address computed when the dialog was filled, whatever was typed since.
      ShowConfigurationDialog(hwnd_, driver_, controllersText_, configurationAddress_);
      return true;
    }
    // Any other id is reported as not handled here.
    if (id != IDOK) return false;
    const std::string typedName = TextOf(Item(kNameEdit));
    // A pasted name can still hold what the keys cannot bring in.
    const std::string problem = NameProblem(typedName);
    if (!problem.empty()) {
      MessageBoxW(hwnd_, Wide(problem).c_str(), L"Параметры контролера.", MB_OK | MB_ICONWARNING);
      SetFocus(Item(kNameEdit));
      return true;
    }
    // Fields are copied only after the name check passes, so a rejected OK leaves code, name and
    // flags as they were.
    code = TextOf(Item(kCodeEdit));
    name = typedName;
    readerIn = SendMessageW(Item(kReaderIn), BM_GETCHECK, 0, 0) == BST_CHECKED;
    readerOut = SendMessageW(Item(kReaderOut), BM_GETCHECK, 0, 0) == BST_CHECKED;
    End(IDOK);
    return true;
  }

 private:
  IConfigDriver* driver_;
  std::string controllersText_;
  std::int32_t configurationAddress_ = 1;
};

}  // namespace

// Copies the caller's values into the dialog and back out only on OK. On any other result the
// caller's variables are untouched and false is returned.
bool EditController(HWND owner, IConfigDriver* driver, std::string& code, const std::string& controllersText,
                    bool& readerOut, bool& readerIn, std::string& name) {
  ControllerDialog dialog(driver, controllersText);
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
