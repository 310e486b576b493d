// The driver settings dialog: the connection page, the controller list with its
// toolbar and the scan of the line, the model information and the line's health, under
// the maker's header.
#include "dialogs/DialogIds.h"
#include "dialogs/DialogKit_win32.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "automation/TextConversion.h"
#include "dialogs/DialogViews_win32.h"
#include "dialogs/SettingsDialog.h"

namespace nc {

namespace ui {
namespace {

using namespace dialog_ids::settings;

const COLORREF kHeaderColour = RGB(255, 198, 0);
const wchar_t* const kToolbarHints[3] = {L"Добавить", L"Удалить", L"Редактировать"};
constexpr int kNameColumn = 1;
// The health page is read again this often while the driver is enabled.
constexpr UINT_PTR kHealthTimer = 1;
constexpr UINT kHealthRefreshMs = 1000;
const wchar_t kHeaderClass[] = L"NcTelmoHeader";

// The header frame: the maker's colour, logo and the model's name and version. A click
// on the logo opens the maker's web address.
struct HeaderState {
  std::wstring web;
  win::unique_hbrush brush{CreateSolidBrush(kHeaderColour)};
};

using UniqueImageList = win::unique_any<HIMAGELIST, &ImageList_Destroy>;

void OpenWebAddress(const std::wstring& web) {
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  ShellExecuteW(nullptr, L"open", web.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
  SetCursor(previous);
}

LRESULT CALLBACK HeaderProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<HeaderState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, state ? state->brush.get() : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(state ? state->brush.get() : GetSysColorBrush(COLOR_BTNFACE));
    case WM_SETCURSOR:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) == kLogo) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == kLogo && HIWORD(wParam) == STN_CLICKED && state) OpenWebAddress(state->web);
      return 0;
    case WM_NCDESTROY:
      delete state;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterHeaderClass() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = HeaderProcedure;
  wc.hInstance = win::CurrentModule();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kHeaderClass;
  RegisterClassW(&wc);  // "already registered" on the second dialog: fine
}

class SettingsDialog final : public ModalDialog {
 public:
  explicit SettingsDialog(ISettingsDriver& driver)
      : ModalDialog("Параметры", 382, 497), driver_(driver) {}

 protected:
  void OnInit() override {
    const TModelInfoTexts texts = ModelInfoTexts(driver_.DeviceInformation());
    SetText(hwnd_, texts.Caption);
    MakeHeader(texts);
    HWND tabs = Add(WC_TABCONTROLW, "", WS_CLIPSIBLINGS | WS_TABSTOP, 4, 36, 374, 420, kTabs);
    for (const char* page : {"Подключение", "Настройки устройств", "Информация", "Линия"}) {
      std::wstring caption = Wide(page);
      TCITEMW item = {};
      item.mask = TCIF_TEXT;
      item.pszText = &caption[0];
      SendMessageW(tabs, TCM_INSERTITEMW, SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), reinterpret_cast<LPARAM>(&item));
    }
    pageColour_ = PageColour(tabs);
    pageBrush_.reset(CreateSolidBrush(pageColour_));
    MakeConnectionPage();
    MakeDevicesPage();
    MakeInfoPage(texts);
    MakeHealthPage();
    Add(L"BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 210, 464, 80, 26, IDOK);
    Add(L"BUTTON", "Отмена", WS_TABSTOP | BS_PUSHBUTTON, 296, 464, 80, 26, IDCANCEL);
    ShowPage(kConnectionPage);
    SetForegroundWindow(hwnd_);
  }

  bool OnCommand(int id, int, HWND) override {
    switch (id) {
      case kAdd:
        AddController();
        return true;
      case kDelete:
        DeleteController();
        return true;
      case kEdit:
        EditSelected();
        return true;
      case kScanButton:
        FindControllers();
        return true;
      case kUsbRadio:
      case kServerRadio:
        EnableServerFields();
        return false;
      case IDOK:
        SaveAndClose();
        return true;
      case IDCANCEL:
        // Escape, "Отмена" or the window's close box: edits are not thrown away unasked.
        if (SameSettings(loaded_, OnScreen()) ||
            MessageBoxW(hwnd_, L"Изменения не сохранены. Закрыть без сохранения?", L"Параметры",
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
          End(IDCANCEL);
        return true;
      default:
        return false;
    }
  }

  // Ctrl+Tab and Ctrl+Shift+Tab turn the pages, wherever the focus is.
  bool OnDialogKey(const MSG& msg) override {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) >= 0) return false;
    const int current = static_cast<int>(SendMessageW(Item(kTabs), TCM_GETCURSEL, 0, 0));
    const int step = GetKeyState(VK_SHIFT) < 0 ? kPages - 1 : 1;
    ShowPage((current + step) % kPages);
    return true;
  }

  // Labels, the radio button and the group box of a page draw on the page's colour.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
    if (message == WM_TIMER && wParam == kHealthTimer) {
      // Read only while it is seen; turning to the page reads it at once.
      if (SendMessageW(Item(kTabs), TCM_GETCURSEL, 0, 0) == kHealthPage) ShowHealth();
      result = 0;
      return true;
    }
    if (message != WM_CTLCOLORSTATIC || !OnAPage(reinterpret_cast<HWND>(lParam))) return false;
    SetBkColor(reinterpret_cast<HDC>(wParam), pageColour_);
    result = reinterpret_cast<INT_PTR>(pageBrush_.get());
    return true;
  }

  bool OnNotify(NMHDR* header, LRESULT& answer) override {
    // The toolbar is see-through: its band is the page's colour, not the dialog's.
    if (header->idFrom == kToolbar && header->code == NM_CUSTOMDRAW) {
      auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
      if (draw->dwDrawStage != CDDS_PREERASE) return false;
      RECT r;
      GetClientRect(header->hwndFrom, &r);
      FillRect(draw->hdc, &r, pageBrush_.get());
      answer = CDRF_SKIPDEFAULT;
      return true;
    }
    // The toolbar's hints, asked for when the pointer rests on a button.
    if (header->code == TTN_GETDISPINFOW && header->idFrom >= kAdd && header->idFrom <= kEdit) {
      reinterpret_cast<NMTTDISPINFOW*>(header)->lpszText = const_cast<wchar_t*>(kToolbarHints[header->idFrom - kAdd]);
      return true;
    }
    if (header->idFrom == kList && header->code == LVN_KEYDOWN) {
      switch (reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey) {
        case VK_INSERT:
          AddController();
          return true;
        case VK_DELETE:
          DeleteController();
          return true;
        case VK_F2:
          EditSelected();
          return true;
      }
      return false;
    }
    // The list shows where the keyboard is: a row is selected when it takes the focus.
    if (header->idFrom == kList && header->code == NM_SETFOCUS) {
      if (Selected() < 0 && !rows_.empty()) {
        const int focused = static_cast<int>(
            SendMessageW(Item(kList), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
        const int row = focused >= 0 ? focused : 0;
        SelectRowOf(Item(kList), row);
        SendMessageW(Item(kList), LVM_ENSUREVISIBLE, row, FALSE);
      }
      return false;
    }
    if (header->idFrom == kList && header->code == NM_RETURN) {
      EditSelected();
      return true;
    }
    if (header->idFrom == kTabs && header->code == TCN_SELCHANGE) {
      ShowPage(static_cast<int>(SendMessageW(Item(kTabs), TCM_GETCURSEL, 0, 0)));
      return true;
    }
    if (header->idFrom == kList && header->code == NM_DBLCLK) {
      EditSelected();
      return true;
    }
    if (header->idFrom == kList && (header->code == NM_CLICK || header->code == LVN_ITEMCHANGED)) {
      const bool selected = Selected() >= 0;
      SendMessageW(Item(kToolbar), TB_ENABLEBUTTON, kDelete, selected);
      SendMessageW(Item(kToolbar), TB_ENABLEBUTTON, kEdit, selected);
      return false;
    }
    return false;
  }

 private:
  void MakeHeader(const TModelInfoTexts& texts) {
    RegisterHeaderClass();
    HWND header = Add(kHeaderClass, "", WS_CLIPCHILDREN, 0, 0, 382, 32, kHeader);
    auto* state = new HeaderState;
    state->web = Wide(texts.Web);
    SetWindowLongPtrW(header, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    HWND logo = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_NOTIFY, S(4), S(2),
                                S(28), S(28), header, reinterpret_cast<HMENU>(kLogo), win::CurrentModule(), nullptr);
    // A static control shows the bitmap but never frees it: the dialog does, after its windows.
    logo_.reset(static_cast<HBITMAP>(
        LoadImageW(win::CurrentModule(), MAKEINTRESOURCEW(kLogoBitmap), IMAGE_BITMAP, S(28), S(28), LR_DEFAULTCOLOR)));
    SendMessageW(logo, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo_.get()));
    auto label = [&](const std::string& text, int y, int id) {
      HWND l = CreateWindowExW(0, L"STATIC", Wide(text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                               S(40), S(y), S(336), S(14), header, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               win::CurrentModule(), nullptr);
      SendMessageW(l, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    };
    label(texts.ModelName, 2, kModelNameLabel);
    label(texts.Version, 16, kVersionLabel);
  }

  void MakeConnectionPage() {
    pages_[kConnectionPage].push_back(Add(L"BUTTON", " Способ подключения контроллеров ", BS_GROUPBOX, 16, 72, 350, 150, kUsbGroup));
    pages_[kConnectionPage].push_back(Add(L"BUTTON", "Parsec Network Interface NI-01 (USB)",
                            WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 30, 96, 320, 22, kUsbRadio));
    pages_[kConnectionPage].push_back(
        Add(L"BUTTON", "Сервер последовательных портов (TCP/IP)", BS_AUTORADIOBUTTON, 30, 122, 320, 22, kServerRadio));
    // The two buttons are a group of their own: the arrow keys move between them only.
    pages_[kConnectionPage].push_back(Add(L"STATIC", "IP адрес:", SS_LEFT | WS_GROUP, 50, 153, 80, 18, kAddressLabel));
    pages_[kConnectionPage].push_back(Add(L"EDIT", "", WS_TABSTOP | WS_GROUP | WS_BORDER | ES_AUTOHSCROLL, 134, 150, 216, 22,
                            kAddressEdit));
    pages_[kConnectionPage].push_back(Add(L"STATIC", "IP порт:", SS_LEFT, 50, 183, 80, 18, kPortLabel));
    pages_[kConnectionPage].push_back(
        Add(L"EDIT", "", WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 134, 180, 80, 22, kPortEdit));
    SendMessageW(Item(kPortEdit), EM_LIMITTEXT, 5, 0);
    // The server when the parameter names it; the adapter for every other value.
    const TLinkChoice connection = driver_.Connection();
    const bool server = connection.InterfaceType == TLinkChoice::kSerialServer;
    SendMessageW(Item(server ? kServerRadio : kUsbRadio), BM_SETCHECK, BST_CHECKED, 0);
    SetText(Item(kAddressEdit), connection.Address);
    SetText(Item(kPortEdit), connection.Port);
    EnableServerFields();
    loaded_.Connection = PageConnection();
  }

  // The connection as the page shows it, saved or not.
  TLinkChoice PageConnection() const {
    TLinkChoice connection;
    if (ServerChosen()) {
      connection.InterfaceType = TLinkChoice::kSerialServer;
      connection.Address = WithoutOuterBlanks(TextOf(Item(kAddressEdit)));
      connection.Port = WithoutOuterBlanks(TextOf(Item(kPortEdit)));
    }
    return connection;
  }
  TSettingsOnScreen OnScreen() const { return {PageConnection(), ControllerListText(rows_)}; }

  bool ServerChosen() const { return SendMessageW(Item(kServerRadio), BM_GETCHECK, 0, 0) == BST_CHECKED; }

  // The fields go with the server; the Tab key reaches the chosen button only.
  void EnableServerFields() {
    for (int id : {kAddressLabel, kAddressEdit, kPortLabel, kPortEdit}) EnableWindow(Item(id), ServerChosen());
    for (int id : {kUsbRadio, kServerRadio}) {
      HWND radio = Item(id);
      const LONG_PTR style = GetWindowLongPtrW(radio, GWL_STYLE);
      const bool chosen = SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED;
      SetWindowLongPtrW(radio, GWL_STYLE, chosen ? style | WS_TABSTOP : style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    }
  }

  // "OK": the server's fields must name one when it is chosen, and no two rows may share
  // a code; nothing is written until then.
  void SaveAndClose() {
    const TLinkChoice connection = PageConnection();
    if (connection.InterfaceType == TLinkChoice::kSerialServer) {
      const std::string addressProblem = ServerAddressProblem(connection.Address);
      const std::string problem = addressProblem.empty() ? ServerPortProblem(connection.Port) : addressProblem;
      if (!problem.empty()) {
        ShowPage(kConnectionPage);
        MessageBoxW(hwnd_, Wide(problem).c_str(), L"Параметры", MB_OK | MB_ICONWARNING);
        HWND field = Item(addressProblem.empty() ? kPortEdit : kAddressEdit);
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
        return;
      }
    }
    int first = -1, second = -1;
    const std::string duplicate = DuplicateCodeProblem(rows_, first, second);
    if (!duplicate.empty()) {
      ShowPage(kDevicesPage);
      MessageBoxW(hwnd_, Wide(duplicate).c_str(), L"Параметры", MB_OK | MB_ICONWARNING);
      FocusList(second);
      return;
    }
    driver_.SaveSettings(connection, ControllerListText(rows_));
    End(IDOK);
  }

  void MakeDevicesPage() {
    HWND toolbar = Add(TOOLBARCLASSNAMEW, "", CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER | TBSTYLE_FLAT |
                                                  TBSTYLE_TOOLTIPS | TBSTYLE_CUSTOMERASE,
                       12, 66, 200, 28, kToolbar);
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The pictures at the dialog's scale, stretched as they are loaded.
    const int icon = S(16);
    images_.reset(ImageList_Create(icon, icon, ILC_COLOR24 | ILC_MASK, 3, 0));
    {
      // The list keeps copies of the pictures.
      const win::unique_hbitmap strip(static_cast<HBITMAP>(LoadImageW(
          win::CurrentModule(), MAKEINTRESOURCEW(kToolbarBitmap), IMAGE_BITMAP, 3 * icon, icon, LR_DEFAULTCOLOR)));
      ImageList_AddMasked(images_.get(), strip.get(), RGB(255, 0, 255));
    }
    SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(icon, icon));
    SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_.get()));
    TBBUTTON buttons[3] = {};
    for (int i = 0; i < 3; ++i) {
      buttons[i].iBitmap = i;
      buttons[i].idCommand = kAdd + i;
      buttons[i].fsState = TBSTATE_ENABLED;
      buttons[i].fsStyle = BTNS_BUTTON;
      buttons[i].iString = -1;  // pictures only; the texts come as hints (OnNotify)
    }
    SendMessageW(toolbar, TB_ADDBUTTONSW, 3, reinterpret_cast<LPARAM>(buttons));
    pages_[kDevicesPage].push_back(toolbar);
    pages_[kDevicesPage].push_back(Add(L"BUTTON", "Найти контроллеры", WS_TABSTOP | BS_PUSHBUTTON, 230, 67, 140, 26, kScanButton));

    HWND list = Add(WC_LISTVIEWW, "", WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 12,
                    98, 358, 350, kList);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    SetWindowSubclass(list, ListKeys, 0, 0);
    const struct {
      const char* caption;
      int width;
    } columns[] = {{"Код", 80}, {"Наименование", 358 - 80 - 40 - 40 - 4}, {"Вх.", 40}, {"Вых.", 40}};
    static_assert(kNameColumn == 1, "the name is the second column");
    for (int c = 0; c < 4; ++c) {
      std::wstring caption = Wide(columns[c].caption);
      LVCOLUMNW column = {};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.cx = S(columns[c].width);
      column.pszText = &caption[0];
      SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
    pages_[kDevicesPage].push_back(list);
    rows_ = LoadControllerList(driver_.ControllersList());
    loaded_.ControllersList = ControllerListText(rows_);
    for (std::size_t i = 0; i < rows_.size(); ++i) InsertRow(static_cast<int>(i));
    FitNameColumn();
  }

  void MakeInfoPage(const TModelInfoTexts& texts) {
    const std::pair<const char*, std::string> rows[] = {
        {"Тип:", texts.Type},           {"Модель:", texts.Model},           {"Версия:", texts.Version},
        {"Разработчик:", texts.Developer}, {"Описание:", texts.Description}, {"Контактная информация:", texts.Contact}};
    int y = 70;
    for (int i = 0; i < 6; ++i) {
      const int height = i == 5 ? 440 - y : 40;
      pages_[kInfoPage].push_back(Add(L"STATIC", rows[i].first, SS_LEFT, 16, y, 90, height, kInfoFirst + 2 * i));
      pages_[kInfoPage].push_back(Add(L"STATIC", rows[i].second, SS_LEFT | SS_NOPREFIX, 110, y, 256, height,
                              kInfoFirst + 2 * i + 1));
      y += height;
    }
  }

  // The line as the worker saw it, above a row per listed controller with its mark; read
  // again every second while the driver is enabled.
  void MakeHealthPage() {
    pages_[kHealthPage].push_back(Add(L"STATIC", "", SS_LEFT | SS_NOPREFIX, 16, 68, 350, 52, kHealthText));
    HWND list = Add(WC_LISTVIEWW, "", WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, 12,
                    124, 358, 324, kHealthList);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    marks_.reset(MakeStateMarks(S(16)));
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(marks_.get()));
    // The address column has the mark before its text.
    const int widths[kHealthColumns] = {64, 110, 100, 130, 70, 70, 130, 120};
    for (int c = 0; c < kHealthColumns; ++c) {
      std::wstring caption = Wide(HealthColumnCaption(c));
      LVCOLUMNW column = {};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.cx = S(widths[c]);
      column.pszText = &caption[0];
      SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
    pages_[kHealthPage].push_back(list);
    ShowHealth();
    SetTimer(hwnd_, kHealthTimer, kHealthRefreshMs, nullptr);
  }

  void ShowHealth() {
    TLineHealthNow health;
    const bool enabled = driver_.LineHealth(health);
    const std::string text = HealthPageText(enabled, health);
    if (TextOf(Item(kHealthText)) != text) SetText(Item(kHealthText), text);
    ShowHealthRows(Item(kHealthList), enabled ? HealthRows(health.Figures) : std::vector<THealthRow>());
  }

  // "Найти контроллеры": the scan with its progress window; what answered and is not
  // listed yet comes into the list as "Контроллер N". Nothing is written before "OK".
  void FindControllers() {
    const TLinkChoice onPage = PageConnection();
    const std::string notice = ScanLinkNotice(driver_, onPage);
    if (!notice.empty()) MessageBoxW(hwnd_, Wide(notice).c_str(), L"Поиск контроллеров", MB_OK | MB_ICONINFORMATION);
    const TScanOutcome outcome = ScanWithProgress(hwnd_, driver_, onPage);
    if (outcome.Code != 0) {
      MessageBoxW(hwnd_, Wide(outcome.Failure).c_str(), L"Ошибка", MB_OK | MB_ICONERROR);
      FocusList(Selected());
      return;
    }
    const std::size_t before = rows_.size();
    const std::vector<int> added = AddFoundControllers(rows_, outcome.Found);
    for (std::size_t i = before; i < rows_.size(); ++i) InsertRow(static_cast<int>(i));
    FitNameColumn();
    MessageBoxW(hwnd_, Wide(ScanResultText(outcome, added)).c_str(), L"Поиск контроллеров",
                MB_OK | MB_ICONINFORMATION);
    // The first row added is selected, ready for its name.
    FocusList(added.empty() ? Selected() : static_cast<int>(before));
  }

  void ShowPage(int page) {
    SendMessageW(Item(kTabs), TCM_SETCURSEL, page, 0);
    for (int p = 0; p < kPages; ++p)
      for (HWND control : pages_[p]) ShowWindow(control, p == page ? SW_SHOW : SW_HIDE);
    if (page == kHealthPage) ShowHealth();
  }

  // Enter on a row edits it; with no row selected it stays the dialog's "OK".
  static LRESULT CALLBACK ListKeys(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_GETDLGCODE && lParam) {
      const MSG* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN &&
          SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0)
        return DefSubclassProc(list, message, wParam, lParam) | DLGC_WANTMESSAGE;
    }
    return DefSubclassProc(list, message, wParam, lParam);
  }

  // The name takes what the other columns leave of the list's width, with or without
  // the scroll bar that many rows bring.
  void FitNameColumn() {
    HWND list = Item(kList);
    RECT client;
    GetClientRect(list, &client);
    int others = 0;
    for (int c = 0; c < 4; ++c)
      if (c != kNameColumn) others += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
    SendMessageW(list, LVM_SETCOLUMNWIDTH, kNameColumn, MAKELPARAM(std::max<int>(client.right - others, S(40)), 0));
  }

  // After an action the list has the keyboard again, with that row selected (none: -1).
  void FocusList(int row) {
    HWND list = Item(kList);
    if (row >= 0) {
      SelectRowOf(list, row);
      SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);
    }
    FitNameColumn();
    const bool selected = Selected() >= 0;
    SendMessageW(Item(kToolbar), TB_ENABLEBUTTON, kDelete, selected);
    SendMessageW(Item(kToolbar), TB_ENABLEBUTTON, kEdit, selected);
    if (IsWindowVisible(list)) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
  }
  static void SelectRowOf(HWND list, int row) {
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  }

  bool OnAPage(HWND control) const {
    for (const auto& page : pages_)
      if (std::find(page.begin(), page.end(), control) != page.end()) return true;
    return false;
  }

  // The colour the tab control gives its pages (a themed one is not the dialog's), read
  // from the tab drawn into memory; the dialog's colour when it cannot be read.
  static COLORREF PageColour(HWND tabs) {
    const COLORREF dialogColour = GetSysColor(COLOR_BTNFACE);
    RECT client;
    GetClientRect(tabs, &client);
    RECT page = client;
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
    win::unique_hdc memory;
    win::unique_hbitmap picture;
    {
      const win::window_dc screen(tabs);
      memory.reset(CreateCompatibleDC(screen.get()));
      picture.reset(CreateCompatibleBitmap(screen.get(), client.right, client.bottom));
    }
    if (!memory || !picture) return dialogColour;
    const HGDIOBJ old = SelectObject(memory.get(), picture.get());
    FillRect(memory.get(), &client, GetSysColorBrush(COLOR_BTNFACE));
    SendMessageW(tabs, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory.get()), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF colour = GetPixel(memory.get(), (page.left + page.right) / 2, (page.top + page.bottom) / 2);
    SelectObject(memory.get(), old);
    return colour != CLR_INVALID ? colour : dialogColour;
  }

  int Selected() const {
    return static_cast<int>(SendMessageW(Item(kList), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }

  void InsertRow(int index) {
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    std::wstring empty;
    item.pszText = &empty[0];
    SendMessageW(Item(kList), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    ShowRow(index);
  }

  // The row again from its item: caption, then the name and the two flags.
  void ShowRow(int index) {
    const std::vector<std::string> cells = RowDisplay(rows_[static_cast<std::size_t>(index)]);
    for (int c = 0; c < 4; ++c) {
      std::wstring text = Wide(cells[static_cast<std::size_t>(c)]);
      LVITEMW item = {};
      item.iSubItem = c;
      item.pszText = &text[0];
      SendMessageW(Item(kList), LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
    }
  }

  // The controller dialog talks through the connection on the page as it stands.
  bool Edit(TDeviceItem& row) {
    TPageConnectionDriver throughPage(driver_, PageConnection());
    return EditController(hwnd_, &throughPage, row.Code, row.ReaderOut, row.ReaderIn, row.Name);
  }

  void AddController() {
    TDeviceItem row;
    row.Code = NextFreeCode(rows_);
    rows_.push_back(row);
    const int index = static_cast<int>(rows_.size()) - 1;
    InsertRow(index);
    TDeviceItem edited = row;
    const int before = Selected();
    if (Edit(edited)) {
      rows_[static_cast<std::size_t>(index)] = edited;
      ShowRow(index);
      FocusList(index);
    } else {
      rows_.pop_back();
      SendMessageW(Item(kList), LVM_DELETEITEM, index, 0);
      FocusList(before);
    }
  }

  void DeleteController() {
    const int selected = Selected();
    if (selected < 0 || static_cast<std::size_t>(selected) >= rows_.size()) return;
    const TDeviceItem& row = rows_[static_cast<std::size_t>(selected)];
    const std::string question = "Удалить контроллер «" + row.Name + "» (код " + row.Code + ")?";
    const int answer =
        MessageBoxW(hwnd_, Wide(question).c_str(), L"Параметры", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer != IDYES) {
      FocusList(selected);
      return;
    }
    EnableWindow(hwnd_, FALSE);
    const int index = Selected();
    if (index >= 0 && static_cast<std::size_t>(index) < rows_.size()) {
      rows_.erase(rows_.begin() + index);
      SendMessageW(Item(kList), LVM_DELETEITEM, index, 0);
    }
    EnableWindow(hwnd_, TRUE);
    // The row that took its place, or the last one.
    const int rows = static_cast<int>(rows_.size());
    FocusList(index < 0 || rows == 0 ? -1 : std::min(index, rows - 1));
  }

  void EditSelected() {
    const int index = Selected();
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return;
    TDeviceItem edited = rows_[static_cast<std::size_t>(index)];
    if (Edit(edited)) {
      rows_[static_cast<std::size_t>(index)] = edited;
      ShowRow(index);
    }
    FocusList(index);
  }

  ISettingsDriver& driver_;
  std::vector<TDeviceItem> rows_;
  // What the dialog showed when it opened: Escape asks before throwing changes away.
  TSettingsOnScreen loaded_;
  std::vector<HWND> pages_[kPages];
  // Used by the toolbar and the logo while the windows live; the dialog outlives them.
  UniqueImageList images_;
  UniqueImageList marks_;
  win::unique_hbitmap logo_;
  COLORREF pageColour_ = 0;
  win::unique_hbrush pageBrush_;
};

}  // namespace
}  // namespace ui

bool ShowSettingsDialog(ISettingsDriver& driver) {
  ui::SettingsDialog dialog(driver);
  return dialog.Run(GetActiveWindow()) == IDOK;
}

}  // namespace nc
