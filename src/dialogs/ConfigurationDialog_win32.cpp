// The controller configuration dialog: six times, four groups of flags, read and
// write through the driver with a wait panel while it works.
#include <array>

#include "dialogs/DialogIds.h"
#include "dialogs/DialogKit_win32.h"
#include "dialogs/DialogViews_win32.h"
#include "dialogs/ConfigurationDialog.h"

namespace nc::ui {

namespace {

using namespace dialog_ids::configuration;

const char* const kTimeCaptions[6] = {"Время замка:", "Время двери:", "Время тревоги:",
                                      "Время выхода:", "Время задержки реле:", "Время срабатывания реле:"};
const char* const kGroupCaptions[4] = {" Наличие аппаратных средств ", " Режимы контроллера ",
                                       " Конфигурация реле ", " Дополнительно "};
const char* const kFlagCaptions[4][7] = {
    {"Наличие DC", "Наличие RTE", "Дополнительный вход", "Блокировка", "Внутренний считыватель",
     "Звук незакрытой двери", "Сброс замка по DC"},
    {"Показывать взлом без охраны", "Использовать фактический проход", "Светодиод считывателя мигает на карту",
     "Бипер «бикает» на карту", "Красный светодиод индицирует питание", "DC контролируется 4 состояния",
     "Охранный датчик контролируется 4 состояния"},
    {"Работа по событию ", "Реле работает в On-Line", "Срабатывает на тревогу", "Срабатывает на взлом двери",
     "Работает на неправомерный прохол", "Работает на нормальный вход", "Работает на нормальный выход"},
    {"Для реле единица времени - минуты", "Точка прохода с АPB", "Работа APB-OffLine",
     "Наличие внешнего считывателя", "Триггерный режим работы реле", "Режим турникета", nullptr},
};

class ConfigurationDialog final : public ModalDialog, public IConfigView {
 public:
  ConfigurationDialog(IConfigDriver* driver, std::int32_t address)
      : ModalDialog(ConfigurationCaption(address), 584, 592), driver_(driver), address_(address) {}

  // IConfigView
  void ShowWait(const std::string& operation) override {
    HWND panel = Item(kWaitPanel);
    if (!IsWindowVisible(panel)) {
      SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      SetText(Item(kWaitOperation), operation);
      ShowWindow(panel, SW_SHOW);
    }
    EnableWindow(hwnd_, FALSE);
    UpdateWindow(hwnd_);
    ProcessPendingMessages(hwnd_);
  }
  void HideWait() override {
    ShowWindow(Item(kWaitPanel), SW_HIDE);
    EnableWindow(hwnd_, TRUE);
    ProcessPendingMessages(hwnd_);
  }
  void ShowError(const std::string& text) override {
    MessageBoxW(hwnd_, Wide(text).c_str(), L"Ошибка", MB_OK | MB_ICONERROR);
  }
  void SetControls(const TConfigControls& controls) override {
    for (int i = 0; i < 6; ++i) SetText(Item(kTimeEdit + i), controls.Times[static_cast<std::size_t>(i)]);
    for (int g = 0; g < 4; ++g)
      for (int bit = 0; bit < (g == 3 ? 6 : 7); ++bit)
        SendMessageW(Item(kFlagBox + g * 10 + bit), BM_SETCHECK,
                     (controls.Flags[static_cast<std::size_t>(g)] >> bit) & 1 ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  TConfigControls Controls() const override {
    TConfigControls c;
    for (int i = 0; i < 6; ++i) c.Times[static_cast<std::size_t>(i)] = TextOf(Item(kTimeEdit + i));
    for (int g = 0; g < 4; ++g)
      for (int bit = 0; bit < (g == 3 ? 6 : 7); ++bit)
        if (SendMessageW(Item(kFlagBox + g * 10 + bit), BM_GETCHECK, 0, 0) == BST_CHECKED)
          c.Flags[static_cast<std::size_t>(g)] |= static_cast<std::uint8_t>(1 << bit);
    return c;
  }
  void SetSaveEnabled(bool enabled) override { EnableWindow(Item(kSaveButton), enabled ? TRUE : FALSE); }

 protected:
  void OnInit() override {
    for (int i = 0; i < 6; ++i) {
      Add(L"STATIC", kTimeCaptions[i], SS_LEFT, 16, 14 + i * 28, 200, 20);
      HWND edit = Add(L"EDIT", "0", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 224, 11 + i * 28, 40, 22, kTimeEdit + i);
      SendMessageW(edit, EM_LIMITTEXT, 2, 0);
    }
    // The boxes clip what lies above them, the wait panel; their frames lie under them
    // (moved there once every control is made: a new control goes under the others).
    HWND groups[4] = {};
    for (int g = 0; g < 4; ++g) {
      const int left = 8 + (g % 2) * 288, top = 186 + (g / 2) * 178;
      groups[g] = Add(L"BUTTON", kGroupCaptions[g], BS_GROUPBOX | WS_CLIPSIBLINGS, left, top, 280, 172);
      for (int bit = 0; bit < 7 && kFlagCaptions[g][bit]; ++bit)
        Add(L"BUTTON", kFlagCaptions[g][bit], WS_TABSTOP | WS_CLIPSIBLINGS | BS_AUTOCHECKBOX, left + 10,
            top + 20 + bit * 21, 268, 20, kFlagBox + g * 10 + bit);
    }
    Add(L"BUTTON", "Считать из контроллера", WS_TABSTOP | BS_PUSHBUTTON, 8, 556, 180, 28, kReadButton);
    Add(L"BUTTON", "Записать в контроллер", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 196, 556, 180, 28,
        kSaveButton);
    Add(L"BUTTON", "Закрыть", WS_TABSTOP | BS_PUSHBUTTON, 488, 556, 88, 28, IDCANCEL);
    // The wait panel, hidden until an operation runs, lies over the upper two groups
    // whole: its edges cut through no control.
    RECT over;
    GetWindowRect(groups[0], &over);
    RECT right;
    GetWindowRect(groups[1], &right);
    UnionRect(&over, &over, &right);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&over), 2);
    HWND panel = Add(L"STATIC", "", SS_SUNKEN | SS_LEFT | WS_CLIPCHILDREN, 0, 0, 0, 0, kWaitPanel);
    SetWindowPos(panel, nullptr, over.left, over.top, over.right - over.left, over.bottom - over.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(panel, SW_HIDE);
    const int panelWidth = over.right - over.left, panelHeight = over.bottom - over.top;
    SetWindowSubclass(panel, PanelTexts, 0, 0);
    // Three texts of 36 units, 30 apart, in the middle of the panel.
    const int textsTop = (panelHeight - S(96)) / 2;
    auto inPanel = [&](const char* text, int y, int id, DWORD align) {
      HWND label = CreateWindowExW(0, L"STATIC", Wide(text).c_str(), WS_CHILD | WS_VISIBLE | align, S(10),
                                   textsTop + S(y), panelWidth - S(20), S(36), panel,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win::CurrentModule(), nullptr);
      SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    };
    inPanel("", 0, kWaitOperation, SS_LEFT);
    inPanel("Внимание!", 30, 0, SS_CENTER);
    inPanel("Эта операция может занять некоторое время. Пожалуйста, ждите.", 60, 0, SS_LEFT);
    for (HWND group : groups) SetWindowPos(group, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  bool OnCommand(int id, int, HWND) override {
    // Enter: the dialog has no default button, and what was typed must stay. In a time
    // field it moves on to the next field.
    if (id == IDOK) {
      HWND focused = GetFocus();
      const int focusedId = GetDlgCtrlID(focused);
      if (focusedId >= kTimeEdit && focusedId < kTimeEdit + 6)
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetNextDlgTabItem(hwnd_, focused, FALSE)), TRUE);
      return true;
    }
    if (id == kReadButton) {
      Session().ReadConfig();
      return true;
    }
    if (id == kSaveButton) {
      Session().WriteConfig();
      return true;
    }
    return false;
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
    // The first read starts once the dialog is on screen: the modal loop shows it only
    // when no message waits, and the operator must see the wait panel.
    if (message == WM_SHOWWINDOW && wParam && !readStarted_) {
      readStarted_ = true;
      PostMessageW(hwnd_, kReadOnShow, 0, 0);
      return false;
    }
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == Item(kWaitPanel)) {
      result = reinterpret_cast<INT_PTR>(PanelColours(reinterpret_cast<HDC>(wParam)));
      return true;
    }
    if (message != kReadOnShow) return false;
    Session().ReadConfig();
    result = 0;
    return true;
  }

 private:
  // The wait panel is a child: its texts must not take the operation text's id range.
  HWND Item(int id) const {
    if (id == kWaitOperation) return GetDlgItem(GetDlgItem(hwnd_, kWaitPanel), id);
    return GetDlgItem(hwnd_, id);
  }
  TConfigSession Session() { return TConfigSession(*driver_, *this, address_); }

  // The panel and its texts on the window colour.
  static HBRUSH PanelColours(HDC dc) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  static LRESULT CALLBACK PanelTexts(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(PanelColours(reinterpret_cast<HDC>(wParam)));
    return DefSubclassProc(panel, message, wParam, lParam);
  }

  bool readStarted_ = false;

  IConfigDriver* driver_;
  std::int32_t address_;
};

}  // namespace

void ShowConfigurationDialog(HWND owner, IConfigDriver* driver, std::int32_t address) {
  ConfigurationDialog dialog(driver, address);
  dialog.Run(owner);
}

}  // namespace nc::ui
