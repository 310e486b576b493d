// Windows only: what the three dialogs share — a modal dialog whose controls are made
// in code, text in UTF-8 at this side, the dialog font, the layout scaled to the
// monitor's DPI and the font, hints, and the module's pictures.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"

namespace nc::ui {

// Resource identifiers of the dialogs' pictures (the driver DLL's .rc file).
constexpr int kLogoBitmap = 201;
constexpr int kToolbarBitmap = 202;

using win::Utf8;
using win::Wide;
std::string TextOf(HWND control);
void SetText(HWND control, const std::string& utf8);
// Lets pending messages through (so that a panel shown just now gets drawn); the
// dialog's keys go through the dialog manager as in its own loop.
void ProcessPendingMessages(HWND dialog);

// A balloon on a field, as Windows' own number fields show a refused key: the reason at
// once, under the field, until the field's text is right again or it loses the focus.
class FieldBalloon {
 public:
  void Show(HWND field, const std::string& text);
  void Hide();
  bool Shown() const { return shown_; }

 private:
  HWND tip_ = nullptr;  // destroyed with the dialog that owns it
  HWND field_ = nullptr;
  bool shown_ = false;
};

class ModalDialog {
 public:
  virtual ~ModalDialog() = default;
  // IDOK, IDCANCEL or what the dialog ended with.
  INT_PTR Run(HWND owner);
  HWND Handle() const { return hwnd_; }

 protected:
  // Client size in layout units: pixels at 96 DPI with an 8-point font, scaled by S for
  // more. Centred on the owner, or on the screen without one.
  ModalDialog(std::string caption, int clientWidth, int clientHeight);
  virtual void OnInit() = 0;
  // True when handled; IDOK and IDCANCEL end the dialog unless handled here.
  virtual bool OnCommand(int id, int code, HWND control);
  virtual bool OnNotify(NMHDR*, LRESULT&) { return false; }
  virtual bool OnMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }
  // A key on its way to the dialog manager; true when the dialog took it.
  virtual bool OnDialogKey(const MSG&) { return false; }

  // A control at a place in layout units.
  HWND Add(const wchar_t* windowClass, const std::string& text, DWORD style, int x, int y, int width, int height,
           int id = 0, DWORD exStyle = 0);
  // Layout units in this dialog's pixels.
  int S(int units) const;
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  void Hint(HWND control, const std::string& text);
  void End(INT_PTR result) { EndDialog(hwnd_, result); }
  // The font of every control of this dialog; valid while the dialog runs.
  HFONT Font() const { return font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Sees the keys of the dialog's message loop before the dialog manager does.
  static LRESULT CALLBACK KeyFilter(int code, WPARAM wParam, LPARAM lParam);
  void Place();

  // The monitor's DPI and the font's size make the scale, once the window exists.
  void ChooseScaleAndFont();

  std::string caption_;
  int clientWidth_, clientHeight_;
  double scale_ = 1.0;
  HWND tooltip_ = nullptr;
  // Made for each run and given back after it, when no control uses it any more.
  win::unique_hfont font_;
};

}  // namespace nc::ui
