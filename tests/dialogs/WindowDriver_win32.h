// Drives the dialogs of another thread as an operator would: finds windows by caption,
// clicks, types and reads controls through window messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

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

}  // namespace nc::test
