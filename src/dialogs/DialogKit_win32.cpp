#include "dialogs/DialogKit_win32.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nc::ui {

std::string TextOf(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(control, &text[0], length + 1);
  text.resize(static_cast<std::size_t>(length));
  return Utf8(text);
}

void SetText(HWND control, const std::string& utf8) { SetWindowTextW(control, Wide(utf8).c_str()); }

namespace {

// What newer systems have and older ones lack, looked up at run time.
using DpiContext = void*;
using SetThreadDpiAwarenessContextFn = DpiContext(WINAPI*)(DpiContext);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

template <class Function>
Function FromUser32(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Layout units are pixels at this DPI with letters this high: the 8-point font the
// dialogs' sizes were drawn for. A bigger font makes a bigger dialog.
constexpr int kLayoutDpi = 96;
constexpr int kLayoutFontPixels = 11;

// The dialog's windows are made aware of their monitor's DPI, for this thread only and
// only while they exist: the host's own awareness is its business.
class ThreadDpiAwareness {
 public:
  ThreadDpiAwareness() {
    set_ = FromUser32<SetThreadDpiAwarenessContextFn>("SetThreadDpiAwarenessContext");
    if (!set_) return;
    // Per monitor, version 2 where there is one, else version 1.
    for (const INT_PTR context : {-4, -3}) {
      previous_ = set_(reinterpret_cast<DpiContext>(context));
      if (previous_) return;
    }
  }
  ~ThreadDpiAwareness() {
    if (previous_) set_(previous_);
  }
  ThreadDpiAwareness(const ThreadDpiAwareness&) = delete;
  ThreadDpiAwareness& operator=(const ThreadDpiAwareness&) = delete;

 private:
  SetThreadDpiAwarenessContextFn set_ = nullptr;
  DpiContext previous_ = nullptr;
};

UINT DpiOf(HWND window) {
  if (const auto dpiForWindow = FromUser32<GetDpiForWindowFn>("GetDpiForWindow")) {
    const UINT dpi = dpiForWindow(window);
    if (dpi) return dpi;
  }
  const win::window_dc screen(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

// The system's message font at that DPI, as the host's own dialogs show it; none when it
// cannot be had.
win::unique_hfont MakeMessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  const auto forDpi = FromUser32<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
  const bool read = forDpi ? forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != FALSE
                           : SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE;
  if (!read) return win::unique_hfont();
  return win::unique_hfont(CreateFontIndirectW(&metrics.lfMessageFont));
}

// The height of the font's letters in pixels.
int LetterHeight(HFONT font) {
  const win::window_dc screen(nullptr);
  TEXTMETRICW metrics = {};
  if (!screen) return 0;
  const HGDIOBJ old = SelectObject(screen.get(), font);
  GetTextMetricsW(screen.get(), &metrics);
  SelectObject(screen.get(), old);
  return metrics.tmHeight - metrics.tmInternalLeading;
}

}  // namespace

void ProcessPendingMessages(HWND dialog) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void FieldBalloon::Show(HWND field, const std::string& text) {
  HWND dialog = GetParent(field);
  if (!tip_ || !IsWindow(tip_)) {
    tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_BALLOON,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                           win::CurrentModule(), nullptr);
    field_ = nullptr;
  }
  std::wstring wide = Wide(text);
  TOOLINFOW tool = {};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(field);
  tool.lpszText = &wide[0];
  if (field_ != field) {
    SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    field_ = field;
  }
  // Taken down and put up again: the new text at its new size.
  SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  RECT r;
  GetWindowRect(field, &r);
  SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, std::max<LONG>(r.right - r.left, 4 * (r.bottom - r.top) * 3));
  SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM((r.left + r.right) / 2, r.bottom));
  SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  shown_ = true;
}

void FieldBalloon::Hide() {
  if (!shown_) return;
  shown_ = false;
  if (!tip_ || !IsWindow(tip_) || !field_) return;
  TOOLINFOW tool = {};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = GetParent(field_);
  tool.uId = reinterpret_cast<UINT_PTR>(field_);
  SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

ModalDialog::ModalDialog(std::string caption, int clientWidth, int clientHeight)
    : caption_(std::move(caption)), clientWidth_(clientWidth), clientHeight_(clientHeight) {}

INT_PTR ModalDialog::Run(HWND owner) {
  static bool controlsReady = [] {
    INITCOMMONCONTROLSEX init = {sizeof init, ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    return InitCommonControlsEx(&init) != FALSE;
  }();
  (void)controlsReady;
  owner_ = owner;
  const ThreadDpiAwareness dpiAwareness;
  // An empty template: the controls are made in code once the window exists.
  std::vector<WORD> buffer(sizeof(DLGTEMPLATE) / sizeof(WORD) + 8, 0);
  auto* tmpl = reinterpret_cast<DLGTEMPLATE*>(buffer.data());
  tmpl->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  tmpl->cx = 100;
  tmpl->cy = 100;
  // The dialog and its controls are destroyed by the time the call returns.
  const auto dropFont = make_scope_exit([this] { font_.reset(); });
  // Keys such as Ctrl+Tab reach the dialog before the dialog manager moves the focus.
  const HHOOK keys = SetWindowsHookExW(WH_MSGFILTER, &ModalDialog::KeyFilter, nullptr, GetCurrentThreadId());
  const auto unhook = make_scope_exit([keys] {
    if (keys) UnhookWindowsHookEx(keys);
  });
  return DialogBoxIndirectParamW(win::CurrentModule(), tmpl, owner, &ModalDialog::Procedure,
                                 reinterpret_cast<LPARAM>(this));
}

void ModalDialog::ChooseScaleAndFont() {
  const UINT dpi = DpiOf(hwnd_);
  font_ = MakeMessageFont(dpi);
  const double byDpi = static_cast<double>(dpi) / kLayoutDpi;
  const double byFont = font_ ? static_cast<double>(LetterHeight(font_.get())) / kLayoutFontPixels : 0.0;
  scale_ = std::max(byDpi, byFont);
}

int ModalDialog::S(int units) const { return static_cast<int>(std::lround(units * scale_)); }

void ModalDialog::Place() {
  SetText(hwnd_, caption_);
  // The frame as this window has it at its DPI: what it adds around the client area.
  RECT window, client;
  GetWindowRect(hwnd_, &window);
  GetClientRect(hwnd_, &client);
  const int width = S(clientWidth_) + (window.right - window.left) - client.right;
  const int height = S(clientHeight_) + (window.bottom - window.top) - client.bottom;
  RECT area;
  if (owner_ && IsWindowVisible(owner_))
    GetWindowRect(owner_, &area);
  else
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  SetWindowPos(hwnd_, nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, width, height, SWP_NOZORDER);
}

namespace {
// Marks the windows that are ModalDialogs, for the key filter.
const wchar_t kDialogProperty[] = L"NcModalDialog";
}  // namespace

LRESULT CALLBACK ModalDialog::KeyFilter(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && msg->hwnd) {
    HWND root = GetAncestor(msg->hwnd, GA_ROOT);
    auto* self = root ? static_cast<ModalDialog*>(GetPropW(root, kDialogProperty)) : nullptr;
    if (self && self->OnDialogKey(*msg)) return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

INT_PTR CALLBACK ModalDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (message == WM_DESTROY) RemovePropW(window, kDialogProperty);
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<ModalDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    SetPropW(window, kDialogProperty, self);
    self->hwnd_ = window;
    self->ChooseScaleAndFont();
    self->Place();
    self->OnInit();
    return TRUE;
  }
  if (!self) return FALSE;
  INT_PTR result = 0;
  if (self->OnMessage(message, wParam, lParam, result)) {
    // A colour message is answered with the brush itself.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) return result;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    if (self->OnCommand(id, HIWORD(wParam), reinterpret_cast<HWND>(lParam))) return TRUE;
    if (id == IDOK || id == IDCANCEL) {
      EndDialog(window, id);
      return TRUE;
    }
  }
  if (message == WM_NOTIFY) {
    LRESULT answer = 0;
    if (self->OnNotify(reinterpret_cast<NMHDR*>(lParam), answer)) {
      SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
      return TRUE;
    }
  }
  return FALSE;
}

bool ModalDialog::OnCommand(int, int, HWND) { return false; }

HWND ModalDialog::Add(const wchar_t* windowClass, const std::string& text, DWORD style, int x, int y, int width,
                      int height, int id, DWORD exStyle) {
  HWND control =
      CreateWindowExW(exStyle, windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, S(x), S(y), S(width),
                      S(height), hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win::CurrentModule(), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  return control;
}

void ModalDialog::Hint(HWND control, const std::string& text) {
  if (!tooltip_) {
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, win::CurrentModule(),
                               nullptr);
  }
  std::wstring wide = Wide(text);
  TOOLINFOW tool = {};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the common controls
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = &wide[0];
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace nc::ui
