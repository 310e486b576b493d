// Drives the dialogs of another thread as an operator would: finds windows by caption,
// clicks, types and reads controls through window messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace nc::test {

// Top-level dialog windows of this process with that caption, newest first.
inline std::vector<HWND> DialogsTitled(const std::wstring& caption) {
  std::vector<HWND> found;
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, L"#32770", caption.c_str())) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(w)) found.push_back(w);
  }
  return found;
}

// The dialog with that caption, waited for; among several, the one that holds the
// control given (0: any).
inline HWND WaitForDialog(const std::wstring& caption, int withControl = 0, DWORD timeoutMs = 30000) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    for (HWND w : DialogsTitled(caption))
      if (withControl == 0 || GetDlgItem(w, withControl)) return w;
    Sleep(20);
  }
  return nullptr;
}

// A dialog of this process that holds that control, whatever its caption.
inline HWND WaitForDialogWith(int control, DWORD timeoutMs = 30000) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == GetCurrentProcessId() && IsWindowVisible(w) && GetDlgItem(w, control)) return w;
    }
    Sleep(20);
  }
  return nullptr;
}

inline bool WaitUntil(bool (*condition)(HWND), HWND window, DWORD timeoutMs = 30000) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    if (condition(window)) return true;
    Sleep(20);
  }
  return false;
}

inline bool Gone(HWND window) { return !IsWindow(window); }
inline bool Enabled(HWND window) { return IsWindowEnabled(window) != FALSE; }

// A click on a button or a toolbar command, as the control would send it.
inline void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

inline std::wstring TextOf(HWND control) {
  wchar_t buffer[512] = {};
  SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

inline void Type(HWND edit, const std::wstring& keys) {
  for (wchar_t key : keys) SendMessageW(edit, WM_CHAR, key, 0);
}

inline bool Checked(HWND dialog, int id) {
  return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

inline int RowCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

inline std::wstring Cell(HWND list, int row, int column) {
  wchar_t buffer[256] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return buffer;
}

inline void SelectRow(HWND list, int row) {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// The control that has the keyboard focus in the thread of that window.
inline HWND FocusIn(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

// The clipboard holding that text, as a copy in another program would leave it.
inline bool PutOnClipboard(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool placed = false;
  if (data) {
    memcpy(GlobalLock(data), text.c_str(), bytes);
    GlobalUnlock(data);
    placed = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
    if (!placed) GlobalFree(data);
  }
  CloseClipboard();
  return placed;
}

// A key pressed and let go in a control, through the owning thread's message loop (so
// that the dialog manager sees it as it sees a real key).
inline void PressKey(HWND control, WPARAM key) {
  PostMessageW(control, WM_KEYDOWN, key, 1);
  PostMessageW(control, WM_KEYUP, key, 1u | (1u << 30) | (1u << 31));
}

// The static text of a message box: the first static control with text.
inline std::wstring MessageText(HWND box) {
  HWND text = FindWindowExW(box, nullptr, L"Static", nullptr);
  while (text && TextOf(text).empty()) text = FindWindowExW(box, text, L"Static", nullptr);
  return text ? TextOf(text) : L"";
}

// A message box with that caption over a dialog of the same caption: the window with
// that caption that lacks the dialog's control.
inline HWND WaitForMessageBox(const std::wstring& caption, int dialogControl, DWORD timeoutMs = 10000) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    for (HWND w : DialogsTitled(caption))
      if (dialogControl == 0 || !GetDlgItem(w, dialogControl)) return w;
    Sleep(20);
  }
  return nullptr;
}

// This thread sees windows in the pixels of their own DPI (per-monitor aware), as the
// dialogs see themselves; where the system has no such setting, nothing changes.
inline void SeeWindowsAtTheirDpi() {
  using SetContext = void*(WINAPI*)(void*);
  const auto set = reinterpret_cast<SetContext>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
  if (set && !set(reinterpret_cast<void*>(static_cast<INT_PTR>(-4)))) set(reinterpret_cast<void*>(static_cast<INT_PTR>(-3)));
}

// The DPI of a window; 96 where the system cannot tell.
inline int DpiOfWindow(HWND window) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  const auto dpiFor = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return dpiFor ? static_cast<int>(dpiFor(window)) : 96;
}

// A part of the screen as it is shown, pixel by pixel.
class ScreenPicture {
 public:
  explicit ScreenPicture(const RECT& area)
      : left_(area.left), top_(area.top), width_(area.right - area.left), height_(area.bottom - area.top) {
    pixels_.assign(static_cast<std::size_t>(width_ > 0 && height_ > 0 ? width_ * height_ : 0), 0);
    if (pixels_.empty()) return;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width_, height_, screen, left_, top_, SRCCOPY);
    GdiFlush();
    const auto* quads = static_cast<const DWORD*>(bits);
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
      const DWORD q = quads[i];
      pixels_[i] = RGB((q >> 16) & 0xFF, (q >> 8) & 0xFF, q & 0xFF);
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
  // By screen coordinates.
  COLORREF At(int x, int y) const {
    return pixels_[static_cast<std::size_t>((y - top_) * width_ + (x - left_))];
  }

 private:
  int left_, top_, width_, height_;
  std::vector<COLORREF> pixels_;
};

inline std::string ColourText(COLORREF c) {
  char text[32];
  snprintf(text, sizeof text, "%d,%d,%d", GetRValue(c), GetGValue(c), GetBValue(c));
  return text;
}

inline std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Pixels of the screen area that are not that colour, outside the rectangles left out:
// an empty text when there are none, else the first few.
inline std::string OtherColours(const RECT& area, COLORREF colour, const std::vector<RECT>& leftOut = {}) {
  const ScreenPicture picture(area);
  std::string found;
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      bool skipped = false;
      for (const RECT& r : leftOut) skipped = skipped || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      if (skipped || picture.At(x, y) == colour) continue;
      if (++count <= 5) found += "(" + std::to_string(x) + "," + std::to_string(y) + ": " + ColourText(picture.At(x, y)) + ") ";
    }
  if (count > 5) found += "and " + std::to_string(count - 5) + " more";
  return found;
}

// Something is drawn there: not every pixel of the area is of one colour.
inline bool ShowsSomething(const RECT& area) {
  const ScreenPicture picture(area);
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (picture.At(x, y) != picture.At(area.left, area.top)) return true;
  return false;
}

// A control's rectangle in screen coordinates.
inline RECT ScreenRect(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  return r;
}

// Where a static control's text stands on the screen: its extent in the control's font,
// word-wrapped and aligned as the control draws it.
inline RECT TextExtentOnScreen(HWND label) {
  RECT client;
  GetClientRect(label, &client);
  const std::wstring text = TextOf(label);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
  RECT extent = client;
  DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  const LONG style = GetWindowLongW(label, GWL_STYLE) & SS_TYPEMASK;
  if (style == SS_CENTER) OffsetRect(&extent, ((client.right - client.left) - (extent.right - extent.left)) / 2, 0);
  POINT origin = {0, 0};
  ClientToScreen(label, &origin);
  OffsetRect(&extent, origin.x, origin.y);
  return extent;
}

}  // namespace nc::test
