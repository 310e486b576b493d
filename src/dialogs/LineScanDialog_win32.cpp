// The line's views of the settings dialog: the scan's progress window, and the health
// page's coloured marks and rows.
#include "dialogs/DialogIds.h"
#include "dialogs/DialogKit_win32.h"
#include "dialogs/DialogViews_win32.h"

namespace nc::ui {

namespace {

using namespace dialog_ids::scan;

// A progress bar over the addresses, where the scan is and how many answered, and
// "Отмена", which stops the scan after the address being asked. The scan runs once the
// window is on screen; the window lets its messages through between the addresses
// (and the driver while it waits for one).
class ScanProgressDialog final : public ModalDialog, public IScanView {
 public:
  ScanProgressDialog(ISettingsDriver& driver, TLinkChoice onPage)
      : ModalDialog("Поиск контроллеров", 360, 116), driver_(driver), onPage_(std::move(onPage)) {}

  const TScanOutcome& Outcome() const { return outcome_; }

  bool Progress(int done, int total, int found) override {
    SendMessageW(Item(kProgressBar), PBM_SETPOS, done, 0);
    SetText(Item(kProgressText), ScanProgressText(done, total, found));
    ProcessPendingMessages(hwnd_);
    return !cancelled_;
  }

 protected:
  void OnInit() override {
    Add(L"STATIC", ScanProgressText(0, kScanAddresses, 0), SS_LEFT | SS_NOPREFIX, 12, 12, 336, 34, kProgressText);
    HWND bar = Add(PROGRESS_CLASSW, "", 0, 12, 50, 336, 18, kProgressBar);
    SendMessageW(bar, PBM_SETRANGE32, 0, kScanAddresses);
    HWND cancel = Add(L"BUTTON", "Отмена", WS_TABSTOP | BS_DEFPUSHBUTTON, 268, 80, 80, 26, IDCANCEL);
    SetWindowSubclass(cancel, EscapeStops, 0, 0);
  }

  bool OnCommand(int id, int, HWND) override {
    // Escape, "Отмена" or the close box: the scan stops, and the window closes when it
    // has (the dialog's own OK is never offered).
    if (id != IDCANCEL && id != IDOK) return false;
    if (id == IDCANCEL && !cancelled_) {
      cancelled_ = true;
      EnableWindow(Item(IDCANCEL), FALSE);
    }
    return true;
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR& result) override {
    // The scan starts once the window is on screen: the modal loop shows it only when
    // no message waits, and the operator must see the progress.
    if (message == WM_SHOWWINDOW && wParam && !started_) {
      started_ = true;
      PostMessageW(hwnd_, kScanOnShow, 0, 0);
      return false;
    }
    if (message != kScanOnShow) return false;
    outcome_ = TScanSession(driver_, *this, onPage_).Run();
    End(IDOK);
    result = 0;
    return true;
  }

 private:
  // While an address is asked the driver lets the messages through without the dialog
  // manager, which would make Escape "Отмена": the button does it then.
  static LRESULT CALLBACK EscapeStops(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
      SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      return 0;
    }
    return DefSubclassProc(button, message, wParam, lParam);
  }

  ISettingsDriver& driver_;
  TLinkChoice onPage_;
  TScanOutcome outcome_;
  bool started_ = false;
  bool cancelled_ = false;
};

}  // namespace

TScanOutcome ScanWithProgress(HWND owner, ISettingsDriver& driver, const TLinkChoice& onPage) {
  ScanProgressDialog dialog(driver, onPage);
  dialog.Run(owner);
  return dialog.Outcome();
}

HIMAGELIST MakeStateMarks(int size) {
  // In TControllerState's order: not asked, answers, silent, busy, refused.
  const COLORREF colours[] = {RGB(160, 160, 160), RGB(40, 170, 60), RGB(215, 40, 40), RGB(240, 200, 0),
                              RGB(245, 125, 20)};
  const COLORREF transparent = RGB(255, 0, 255);
  HIMAGELIST marks = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 5, 0);
  const win::window_dc screen(nullptr);
  const win::unique_hdc memory(CreateCompatibleDC(screen.get()));
  if (!marks || !memory) return marks;
  const win::unique_hbrush background(CreateSolidBrush(transparent));
  const int margin = size / 5;
  for (const COLORREF colour : colours) {
    // The list keeps a copy of each picture.
    const win::unique_hbitmap picture(CreateCompatibleBitmap(screen.get(), size, size));
    const win::unique_hbrush fill(CreateSolidBrush(colour));
    const win::unique_gdi<HPEN> edge(
        CreatePen(PS_SOLID, 1, RGB(GetRValue(colour) * 3 / 5, GetGValue(colour) * 3 / 5, GetBValue(colour) * 3 / 5)));
    const HGDIOBJ oldPicture = SelectObject(memory.get(), picture.get());
    const RECT all = {0, 0, size, size};
    FillRect(memory.get(), &all, background.get());
    const HGDIOBJ oldBrush = SelectObject(memory.get(), fill.get());
    const HGDIOBJ oldPen = SelectObject(memory.get(), edge.get());
    Ellipse(memory.get(), margin, margin, size - margin, size - margin);
    SelectObject(memory.get(), oldPen);
    SelectObject(memory.get(), oldBrush);
    SelectObject(memory.get(), oldPicture);
    ImageList_AddMasked(marks, picture.get(), transparent);
  }
  return marks;
}

namespace {

std::wstring CellText(HWND list, int row, int column) {
  wchar_t buffer[256] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return buffer;
}

}  // namespace

void ShowHealthRows(HWND list, const std::vector<THealthRow>& rows) {
  int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const THealthRow& row = rows[static_cast<std::size_t>(r)];
    LVITEMW item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = r;
    item.iImage = static_cast<int>(row.State);
    if (r >= count) {
      std::wstring empty;
      item.mask |= LVIF_TEXT;
      item.pszText = &empty[0];
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      ++count;
    } else {
      SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // Only what changed is written: the rows do not flicker once a second.
    for (int c = 0; c < static_cast<int>(row.Cells.size()); ++c) {
      std::wstring text = Wide(row.Cells[static_cast<std::size_t>(c)]);
      if (CellText(list, r, c) == text) continue;
      LVITEMW cell = {};
      cell.iSubItem = c;
      cell.pszText = &text[0];
      SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&cell));
    }
  }
  while (count > static_cast<int>(rows.size())) SendMessageW(list, LVM_DELETEITEM, --count, 0);
}

}  // namespace nc::ui
