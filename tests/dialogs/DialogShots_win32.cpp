// Pictures of the three settings dialogs of the real driver DLL for the README: each
// dialog is opened as an operator would open it and copied from the screen to a BMP
// file; the scan of the line and the health page of an enabled driver too. Run by
// tools/dialog-shots.sh (Wine with Xvfb); not a test.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DriverDll_win32.h"
#include "WindowDriver_win32.h"
#include "dialogs/DialogIds.h"

namespace {

using namespace nc::test;
namespace ids = nc::dialog_ids;

std::string g_folder;
int g_failures = 0;

// The window as it is on the screen, written as a 24-bit BMP.
void Capture(HWND window, const std::string& name) {
  Sleep(400);  // let it finish drawing
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  const auto releaseScreen = nc::make_scope_exit([screen] { ReleaseDC(nullptr, screen); });
  const nc::win::unique_hdc memory(CreateCompatibleDC(screen));
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  // Declared after the memory context: selected out of it before it goes.
  const nc::win::unique_hbitmap bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  HGDIOBJ old = SelectObject(memory.get(), bitmap.get());
  BitBlt(memory.get(), 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory.get(), old);
  const DWORD stride = ((width * 3) + 3) & ~3u;
  const DWORD size = stride * height;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  std::ofstream out(g_folder + "\\" + name + ".bmp", std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  if (!out) ++g_failures;
  std::printf("%s.bmp %dx%d\n", name.c_str(), width, height);
}

void ShowPage(HWND dialog, int page) {
  HWND tabs = GetDlgItem(dialog, ids::settings::kTabs);
  SendMessageW(tabs, TCM_SETCURSEL, page, 0);
  NMHDR change = {tabs, static_cast<UINT_PTR>(ids::settings::kTabs), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(dialog, WM_NOTIFY, ids::settings::kTabs, reinterpret_cast<LPARAM>(&change));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_shots FOLDER\n");
    return 2;
  }
  g_folder = argv[1];
  const std::string scenario = SystemTempFolder() + "nc_dialog_shots.sim";
  // 3 answers, 7 is busy, 12 is silent; 1, 2 and 126 are on the line and not listed.
  std::ofstream(scenario) << "adapter SHOT0001\nconfig 3 8A8B8C8D8E8F858182838080\ncontroller 1\ncontroller 2\n"
                             "controller 126\nbusy 7 100000000\n";
  PutEnv("NC5000_SIM", scenario);
  PutEnv("NC5000_SIM_LOG", "");
  DriverDll dll;
  if (!dll.InitAndOpen(SystemTempFolder())) return 1;
  dll.SetSetting("ControllersList", nc::Variant("3|Проходная|1|0;7|Склад|1|1;12|Серверная|1|0"));
  dll.ShowSettings([] {
    SeeWindowsAtTheirDpi();
    const wchar_t settingsCaption[] = L"Orvex-Telmo: Контроллер доступа Parsec NC-5000";
    HWND dialog = WaitForDialog(settingsCaption);
    if (!dialog) return void(++g_failures);
    Capture(dialog, "settings-connection");
    ShowPage(dialog, 2);
    Capture(dialog, "settings-information");
    ShowPage(dialog, 1);
    HWND list = GetDlgItem(dialog, ids::settings::kList);
    SelectRow(list, 0);
    Capture(dialog, "settings-controllers");
    Click(dialog, ids::settings::kEdit);
    HWND controller = WaitForDialog(L"Параметры контролера.", ids::controller::kCodeEdit);
    if (!controller) return void(++g_failures);
    Capture(controller, "controller");
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialog(L"Настройки контроллера 3");
    if (!config || !WaitUntil(Enabled, GetDlgItem(config, ids::configuration::kSaveButton)) ||
        !WaitUntil(Enabled, config))
      return void(++g_failures);
    Capture(config, "configuration");
    Click(config, IDCANCEL);
    WaitUntil(Gone, config);
    Click(controller, IDCANCEL);
    WaitUntil(Gone, controller);
    // The scan: its progress half-way, then what it found over the list it added to.
    Click(dialog, ids::settings::kScanButton);
    HWND progress = WaitForDialogWith(ids::scan::kProgressBar, 10000);
    if (!progress) return void(++g_failures);
    HWND bar = GetDlgItem(progress, ids::scan::kProgressBar);
    while (IsWindow(progress) && SendMessageW(bar, PBM_GETPOS, 0, 0) < 40) Sleep(5);
    Capture(progress, "scan-progress");
    HWND result = WaitForMessageBox(L"Поиск контроллеров", ids::scan::kProgressBar, 60000);
    if (!result) return void(++g_failures);
    Capture(dialog, "scan-result");
    PostMessageW(result, WM_COMMAND, IDOK, 0);
    WaitUntil(Gone, result);
    // "Отмена", and "Да" to closing without the rows the scan added.
    Click(dialog, IDCANCEL);
    HWND question = WaitForMessageBox(L"Параметры", ids::settings::kList);
    if (question) PostMessageW(question, WM_COMMAND, IDYES, 0);
  });
  // The health page of the driver the host enabled, once every controller was asked.
  nc::Variant out;
  if (!dll.Call("Enable", nc::Variant(), out)) return 1;
  dll.ShowSettings([] {
    SeeWindowsAtTheirDpi();
    HWND dialog = WaitForDialog(L"Orvex-Telmo: Контроллер доступа Parsec NC-5000");
    if (!dialog) return void(++g_failures);
    ShowPage(dialog, ids::settings::kHealthPage);
    HWND list = GetDlgItem(dialog, ids::settings::kHealthList);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000 &&
           !(RowCount(list) == 3 && Cell(list, 1, 2) == L"занят" && Cell(list, 2, 2) == L"не отвечает"))
      Sleep(100);
    Sleep(1500);  // the figures grow a little
    Capture(dialog, "settings-line");
    Click(dialog, IDCANCEL);
  });
  dll.Call("Disable", nc::Variant(), out);
  return g_failures == 0 ? 0 : 1;
}
