// The settings dialogs of the real driver DLL, driven through window messages from a
// second thread while the host's call "ShowSettingsDlg" runs the modal loop.
#include <windows.h>
#include <oleauto.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "DriverDll_win32.h"
#include "WindowDriver_win32.h"
#include "automation/WinSystem_win32.h"
#include "dialogs/DialogIds.h"

namespace nc::test {
namespace {

namespace ids = dialog_ids;
// DialogsTitled compares whole captions, so these strings must match the dialogs' titles exactly.
const wchar_t kSettingsCaption[] = L"Orvex-Telmo: Контроллер доступа Parsec NC-5000";
const wchar_t kControllerCaption[] = L"Параметры контролера.";
const wchar_t kConfigurationCaption[] = L"Настройки контроллера";

// The controller dialog of the list's first row, opened as an operator opens it.
HWND EditFirstRow(HWND dialog) {
  SelectRow(GetDlgItem(dialog, ids::settings::kList), 0);
  Click(dialog, ids::settings::kEdit);
  // The wait requires the code edit, so a message box that shares the controller caption is not
  // taken for the dialog.
  return WaitForDialog(kControllerCaption, ids::controller::kCodeEdit);
}

// "Отмена" or "Закрыть", and the window gone.
bool CancelAndWait(HWND window) {
  // A posted Cancel click, followed by a wait of up to the default 30 s for the window to be
  // destroyed.
  Click(window, IDCANCEL);
  return WaitUntil(Gone, window);
}

// Each test gets its own DriverDll, whose constructor loads the DLL and creates the driver object
// through its class factory. A missing DLL or factory throws there, before any step runs.
class Dialogs : public ::testing::Test {
 protected:
  std::int32_t ShowSettings(const std::function<void()>& operatorActions) {
    return dll_.ShowSettings(operatorActions);
  }
  Variant Setting(const std::string& name) { return dll_.Setting(name); }
  void SetSetting(const std::string& name, const Variant& value) { dll_.SetSetting(name, value); }
  // An ASSERT inside a helper returns only from that helper. The test itself goes on after a
  // failed Init, unless it checks for a fatal failure.
  void InitWithManager(const std::string& folder) { ASSERT_TRUE(dll_.InitAndOpen(folder)); }

  DriverDll dll_;
};

// Codes 3 and 7 are in use, so Add proposes 1. The first row is renamed, and clicking its
// reader-out box turns that flag from 0 to 1. "Склад" is then deleted. OK is expected to end the
// call with 0.
TEST_F(Dialogs, TheOperatorAddsEditsAndDeletesRowsAndOkWritesTheList) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  SetSetting("InterfaceType", Variant(5));
  // These are written on the operator thread and read only after ShowSettings has joined that
  // thread, so no lock is needed.
  std::wstring shown[2][4];
  int rowsAtStart = -1;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    // A failed ASSERT here leaves only the lambda. The modal loop then keeps running until
    // DriverDll closes this process's windows after its 15 s grace.
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, ids::settings::kList);
    rowsAtStart = RowCount(list);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c) shown[r][c] = Cell(list, r, c);
    // Add: the proposed code is the first free one, 1.
    Click(dialog, ids::settings::kAdd);
    HWND controller = WaitForDialog(kControllerCaption);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(TextOf(GetDlgItem(controller, ids::controller::kCodeEdit)), L"1");
    // WM_SETTEXT replaces the whole name without passing through the key filter.
    SendMessageW(GetDlgItem(controller, ids::controller::kNameEdit), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Новый"));
    Click(controller, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, controller));
    // Edit the first row: a new name and a reader on the way out.
    SelectRow(list, 0);
    Click(dialog, ids::settings::kEdit);
    controller = WaitForDialog(kControllerCaption);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(TextOf(GetDlgItem(controller, ids::controller::kNameEdit)), L"Проходная");
    SendMessageW(GetDlgItem(controller, ids::controller::kNameEdit), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Главный"));
    // BM_CLICK toggles the box the way a mouse click would, which shows up as the final "|1|1".
    SendMessageW(GetDlgItem(controller, ids::controller::kReaderOut), BM_CLICK, 0, 0);
    Click(controller, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, controller));
    // Delete "Склад".
    SelectRow(list, 1);
    Click(dialog, ids::settings::kDelete);
    Sleep(100);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rowsAtStart, 2);
  EXPECT_EQ(shown[0][0], L"3");
  EXPECT_EQ(shown[0][1], L"Проходная");
  EXPECT_EQ(shown[0][2], L"True");
  EXPECT_EQ(shown[0][3], L"False");
  EXPECT_EQ(shown[1][1], L"Склад");
  EXPECT_EQ(shown[1][3], L"True");
  // The edited row keeps its place, and the added row, with both flags 0, follows it. The deleted
  // row is gone.
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Главный|1|1;1|Новый|0|0");
  // InterfaceType was set to 5 before the dialog and is expected back as 0 after OK.
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 0);
}

// A dialog's font and the settings dialog's logo are given back when the dialog closes:
// the handles its controls showed are no GDI objects any more afterwards.
TEST_F(Dialogs, ClosedDialogsLeaveNoFontOrPictureBehind) {
  // A single row is enough for EditFirstRow to open the controller dialog.
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  HGDIOBJ settingsFont = nullptr, logo = nullptr, controllerFont = nullptr;
  DWORD typesWhileOpen[3] = {};
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    settingsFont = reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(dialog, IDOK), WM_GETFONT, 0, 0));
    HWND header = GetDlgItem(dialog, ids::settings::kHeader);
    logo = reinterpret_cast<HGDIOBJ>(
        SendMessageW(GetDlgItem(header, ids::settings::kLogo), STM_GETIMAGE, IMAGE_BITMAP, 0));
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    controllerFont = reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(controller, IDOK), WM_GETFONT, 0, 0));
    // The types are read while both dialogs are still open, to show the handles really were a font
    // and a bitmap. The check after closing relies on GetObjectType giving 0 for a handle that is
    // no longer a GDI object.
    typesWhileOpen[0] = GetObjectType(settingsFont);
    typesWhileOpen[1] = GetObjectType(logo);
    typesWhileOpen[2] = GetObjectType(controllerFont);
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  // With Cancel, ShowSettingsDlg reports failure, and ShowSettings returns the code from the out
  // array, 201 here.
  EXPECT_EQ(code, 201);
  const struct {
    const char* what;
    HGDIOBJ handle;
    DWORD typeWhileOpen;
    DWORD expectedWhileOpen;
  } objects[] = {{"settings dialog font", settingsFont, typesWhileOpen[0], static_cast<DWORD>(OBJ_FONT)},
                 {"logo", logo, typesWhileOpen[1], static_cast<DWORD>(OBJ_BITMAP)},
                 {"controller dialog font", controllerFont, typesWhileOpen[2], static_cast<DWORD>(OBJ_FONT)}};
  // SCOPED_TRACE names the object in any failure. ASSERT_NE ends the whole loop on a null handle,
  // so later objects are then left unchecked.
  for (const auto& object : objects) {
    SCOPED_TRACE(object.what);
    ASSERT_NE(object.handle, nullptr);
    EXPECT_EQ(object.typeWhileOpen, object.expectedWhileOpen);
    EXPECT_EQ(GetObjectType(object.handle), 0u) << "still a GDI object after the dialog closed";
  }
}

// A deleted row and an added row whose controller dialog is cancelled must both leave the stored
// settings untouched when the settings dialog is cancelled.
TEST_F(Dialogs, CancelWritesNothing) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  SetSetting("InterfaceType", Variant(5));
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, ids::settings::kList);
    SelectRow(list, 0);
    Click(dialog, ids::settings::kDelete);
    // A proposed row whose controller dialog is cancelled goes away again.
    Click(dialog, ids::settings::kAdd);
    HWND controller = WaitForDialog(kControllerCaption);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(CancelAndWait(controller));
    // Two rows, less the deleted one, with the cancelled addition removed again, leave 1.
    EXPECT_EQ(RowCount(list), 1);
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0;7|Склад|1|1");
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 5);
}

// Typed keys go through the filters one WM_CHAR at a time. "A;B|C" loses both separators and
// becomes "ABC".
TEST_F(Dialogs, TheControllerDialogFiltersKeysAndRefusesSeparatorsInTheName) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::wstring afterTyping, nameAfterTyping;
  bool stayedOpen = false;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    HWND codeEdit = GetDlgItem(controller, ids::controller::kCodeEdit);
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    // "12", then 8 would make 128 and 7 the broadcast address 127; 6 makes 126.
    Type(codeEdit, L"1a2-876");
    afterTyping = TextOf(codeEdit);
    HWND nameEdit = GetDlgItem(controller, ids::controller::kNameEdit);
    SendMessageW(nameEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Type(nameEdit, L"A;B|C");
    nameAfterTyping = TextOf(nameEdit);
    // A pasted name with a separator keeps "OK" from closing, with a message.
    SendMessageW(nameEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Склад;2"));
    Click(controller, IDOK);
    HWND message = nullptr;
    // The message box shares the controller caption and is told apart by lacking the code edit.
    // The search polls up to 500 times at 20 ms, about 10 s.
    for (int i = 0; i < 500 && !message; ++i, Sleep(20))
      for (HWND w : DialogsTitled(kControllerCaption))
        if (!GetDlgItem(w, ids::controller::kCodeEdit)) message = w;
    ASSERT_NE(message, nullptr);
    // This is read while the message is still up, to show that "OK" did not close the controller
    // dialog.
    stayedOpen = IsWindow(controller) != FALSE;
    // The box's OK is posted as a command, because a message box has no control to click for it.
    PostMessageW(message, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil(Gone, message));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(afterTyping, L"126");
  EXPECT_EQ(nameAfterTyping, L"ABC");
  EXPECT_TRUE(stayedOpen);
  // The controller dialog was cancelled after the refused name, so the list is unchanged even
  // though the settings dialog ended with OK.
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0");
}

// The simulated library's own frame log and scenario, as the DLL loaded it.
std::string ReadFileText(const std::string& path) {
  // A missing file yields an empty text, and the find below then fails with that empty log
  // printed.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scenario gives controller 1 a configuration to send. The row's code 1 makes the dialog read
// and write address 1.
TEST_F(Dialogs, TheConfigurationDialogReadsAndWritesTheController) {
  const std::string folder = SystemTempFolder();
  const std::string log = folder + "nc_dialogs_frames.log";
  // The old log is removed, so frames from an earlier run cannot satisfy the check at the end.
  DeleteFileA(log.c_str());
  PutEnv("NC5000_SIM_LOG", log);
  const std::string scenario = folder + "nc_dialogs.sim";
  // The temporary stream is flushed and closed at the end of this statement, before the DLL reads
  // the scenario.
  std::ofstream(scenario) << "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n";
  PutEnv("NC5000_SIM", scenario);
  // The environment is set before Init and Open, which is when the simulated line is set up.
  InitWithManager(folder);
  SetSetting("ControllersList", Variant("1|Вход|1|1"));

  std::wstring times[6];
  bool flags[4][7] = {};
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialog(kConfigurationCaption);
    ASSERT_NE(config, nullptr);
    HWND save = GetDlgItem(config, ids::configuration::kSaveButton);
    // Save is turned on only after a successful read, so waiting for it waits for the read's
    // result.
    ASSERT_TRUE(WaitUntil(Enabled, save));  // the read by itself is done
    // The six time edits have consecutive ids. The flag boxes are numbered kFlagBox plus ten per
    // group plus the bit, seven to a group.
    for (int i = 0; i < 6; ++i) times[i] = TextOf(GetDlgItem(config, ids::configuration::kTimeEdit + i));
    for (int g = 0; g < 4; ++g)
      for (int b = 0; b < 7; ++b) flags[g][b] = Checked(config, ids::configuration::kFlagBox + g * 10 + b);
    // The log is cleared again here, so only the write's frames are left to check.
    DeleteFileA(log.c_str());
    Click(config, ids::configuration::kSaveButton);
    // The pause lets the write begin, so the wait that follows does not pass while the dialog is
    // still enabled from before.
    Sleep(300);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  const wchar_t* expectedTimes[6] = {L"10", L"11", L"12", L"13", L"14", L"15"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(times[i], expectedTimes[i]) << i;
  // 0x85, 0x81, 0x82, 0x83: cb00 and cb02, cb10, cb21, cb30 and cb31.
  for (int g = 0; g < 4; ++g)
    for (int b = 0; b < 7; ++b) {
      const bool want = (g == 0 && (b == 0 || b == 2)) || (g == 1 && b == 0) || (g == 2 && b == 1) ||
                        (g == 3 && (b == 0 || b == 1));
      EXPECT_EQ(flags[g][b], want) << g << "," << b;
    }
  // The write: enable, the 0x84 frame with the ten bytes, nothing else but the closing.
  const std::string frames = ReadFileText(log);
  // No control was changed, so the ten bytes written are the first ten that were read, 8A through
  // 83.
  EXPECT_NE(frames.find("2A 81 84 8A 8B 8C 8D 8E 8F 85 81 82 83 32 42 40"), std::string::npos) << frames;
}

// An adapter to the function-pointer form that WaitUntil takes.
bool Visible(HWND window) { return IsWindowVisible(window) != FALSE; }

// LPARAM carries the string being built. Returning TRUE lets EnumWindows visit every top-level
// window.
BOOL CALLBACK AddCaptionIfOwn(HWND window, LPARAM into) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window))
    *reinterpret_cast<std::string*>(into) += "[" + win::Utf8(TextOf(window)) + "] ";
  return TRUE;
}

// What a failed wait leaves to read: this process's visible windows by caption.
std::string OwnWindowCaptions() {
  std::string captions;
  EnumWindows(&AddCaptionIfOwn, reinterpret_cast<LPARAM>(&captions));
  return captions;
}

// The scenario acknowledges the request from controller 2 but never sends the configuration parts.
// The read must then end in the timeout message and leave Save off.
TEST_F(Dialogs, AControllerThatNeverSendsItsConfigurationShowsTheTimeOut) {
  const std::string folder = SystemTempFolder();
  const std::string scenario = folder + "nc_dialogs_mute.sim";
  // The request is acknowledged; the parts never come.
  std::ofstream(scenario) << "adapter DLG00001\ncontroller 2\nreply 2 2A 82 EF 34 37 40\n";
  PutEnv("NC5000_SIM", scenario);
  // An empty value removes the variable from the C runtime's environment, so a log name from an
  // earlier test in this process is not used.
  PutEnv("NC5000_SIM_LOG", "");
  InitWithManager(folder);
  SetSetting("ControllersList", Variant("2|Склад|1|1"));
  std::wstring messageText, panelText;
  int answered = 0;
  bool saveDisabledAfter = false;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    // While the 20 s read runs on the line's worker, the dialog shows its wait panel
    // and answers its messages.
    HWND reading = WaitForDialog(kConfigurationCaption);
    ASSERT_NE(reading, nullptr);
    HWND panel = GetDlgItem(reading, ids::configuration::kWaitPanel);
    ASSERT_TRUE(WaitUntil(Visible, panel));
    panelText = TextOf(GetDlgItem(panel, ids::configuration::kWaitOperation));
    for (int probe = 0; probe < 5; ++probe) {
      DWORD_PTR answer = 0;
      // A probe counts only if the dialog's thread answers within 2 s, so 5 shows that the dialog
      // kept handling messages through the read.
      answered += SendMessageTimeoutW(reading, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) != 0 ? 1 : 0;
      Sleep(500);
    }
    // The read gives up after 20 s by the system's tick; the steady clock is shown
    // beside it in case the two disagree on this machine.
    const DWORD waitStart = GetTickCount();
    const auto steadyStart = std::chrono::steady_clock::now();
    // Sixty seconds is three times the 20 s read, which leaves room on a slow machine before the
    // test gives up.
    HWND box = WaitForDialog(L"Ошибка", 0, 60000);
    ASSERT_NE(box, nullptr) << "after " << GetTickCount() - waitStart << " ms by the tick, "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - steadyStart)
                                   .count()
                            << " ms by the steady clock; on screen: " << OwnWindowCaptions();
    // The first static control with text holds the message, as MessageText finds it.
    HWND text = FindWindowExW(box, nullptr, L"Static", nullptr);
    while (text && TextOf(text).empty()) text = FindWindowExW(box, text, L"Static", nullptr);
    messageText = text ? TextOf(text) : L"";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    HWND config = WaitForDialog(kConfigurationCaption);
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    // After the failed read Save must stay off, so the cleared controls cannot be written to the
    // controller.
    saveDisabledAfter = !IsWindowEnabled(GetDlgItem(config, ids::configuration::kSaveButton));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(messageText, L"Тайм-аут. Конфигурация контроллера не получена");
  EXPECT_TRUE(saveDisabledAfter);
  EXPECT_EQ(panelText, L"Чтение конфигурации контроллера.");
  // Every one of the five probes must have been answered.
  EXPECT_EQ(answered, 5);
}

}  // namespace
}  // namespace nc::test
