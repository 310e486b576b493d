// The settings dialogs of the real driver DLL, driven through window messages from a
// second thread while the host's call "ShowSettingsDlg" runs the modal loop.
#include <windows.h>
#include <oleauto.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>
#include <sstream>
#include <thread>

#include "DriverDll_win32.h"
#include "WindowDriver_win32.h"
#include "automation/WinSystem_win32.h"
#include "dialogs/DialogIds.h"

namespace nc::test {
namespace {

namespace ids = dialog_ids;
const wchar_t kSettingsCaption[] = L"Orvex-Telmo: Контроллер доступа Parsec NC-5000";
const wchar_t kControllerCaption[] = L"Параметры контролера.";
// The configuration dialog names the controller it talks to.
std::wstring ConfigurationCaption(int address) { return L"Настройки контроллера " + std::to_wstring(address); }

// The controller dialog of the list's first row, opened as an operator opens it.
HWND EditFirstRow(HWND dialog) {
  SelectRow(GetDlgItem(dialog, ids::settings::kList), 0);
  Click(dialog, ids::settings::kEdit);
  return WaitForDialog(kControllerCaption, ids::controller::kCodeEdit);
}

// "Отмена" or "Закрыть", and the window gone.
bool CancelAndWait(HWND window) {
  Click(window, IDCANCEL);
  return WaitUntil(Gone, window);
}

BOOL CALLBACK AddTipTextIfShown(HWND window, LPARAM into) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window))
    return TRUE;
  wchar_t windowClass[64] = {};
  GetClassNameW(window, windowClass, 64);
  if (std::wstring(windowClass) != L"tooltips_class32") return TRUE;
  const std::wstring text = TextOf(window);
  if (!text.empty()) *reinterpret_cast<std::wstring*>(into) += text;
  return TRUE;
}

// The text of the hint or balloon this process shows now; empty when none is shown.
std::wstring ShownTip() {
  std::wstring text;
  EnumWindows(&AddTipTextIfShown, reinterpret_cast<LPARAM>(&text));
  return text;
}

// A message box with that caption, its text read and the button given pressed.
std::wstring AnswerBox(const std::wstring& caption, int dialogControl, int button, DWORD timeoutMs = 10000) {
  HWND box = WaitForMessageBox(caption, dialogControl, timeoutMs);
  if (!box) return L"(no message)";
  const std::wstring text = MessageText(box);
  PostMessageW(box, WM_COMMAND, button, 0);
  WaitUntil(Gone, box, 5000);
  return text;
}

class Dialogs : public ::testing::Test {
 protected:
  std::int32_t ShowSettings(const std::function<void()>& operatorActions) {
    return dll_.ShowSettings(operatorActions);
  }
  Variant Setting(const std::string& name) { return dll_.Setting(name); }
  void SetSetting(const std::string& name, const Variant& value) { dll_.SetSetting(name, value); }
  void InitWithManager(const std::string& folder) { ASSERT_TRUE(dll_.InitAndOpen(folder)); }

  DriverDll dll_;
};

TEST_F(Dialogs, TheOperatorAddsEditsAndDeletesRowsAndOkWritesTheList) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  SetSetting("InterfaceType", Variant(5));
  std::wstring shown[2][4], deleteQuestion;
  int rowsAtStart = -1;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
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
    SendMessageW(GetDlgItem(controller, ids::controller::kReaderOut), BM_CLICK, 0, 0);
    Click(controller, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, controller));
    // Delete "Склад", once asked.
    SelectRow(list, 1);
    Click(dialog, ids::settings::kDelete);
    deleteQuestion = AnswerBox(L"Параметры", 0, IDYES);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(deleteQuestion, L"Удалить контроллер «Склад» (код 7)?");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(rowsAtStart, 2);
  EXPECT_EQ(shown[0][0], L"3");
  EXPECT_EQ(shown[0][1], L"Проходная");
  EXPECT_EQ(shown[0][2], L"True");
  EXPECT_EQ(shown[0][3], L"False");
  EXPECT_EQ(shown[1][1], L"Склад");
  EXPECT_EQ(shown[1][3], L"True");
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Главный|1|1;1|Новый|0|0");
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 0);
}

// A dialog's font and the settings dialog's logo are given back when the dialog closes:
// the handles its controls showed are no GDI objects any more afterwards.
TEST_F(Dialogs, ClosedDialogsLeaveNoFontOrPictureBehind) {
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
    typesWhileOpen[0] = GetObjectType(settingsFont);
    typesWhileOpen[1] = GetObjectType(logo);
    typesWhileOpen[2] = GetObjectType(controllerFont);
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  const struct {
    const char* what;
    HGDIOBJ handle;
    DWORD typeWhileOpen;
    DWORD expectedWhileOpen;
  } objects[] = {{"settings dialog font", settingsFont, typesWhileOpen[0], static_cast<DWORD>(OBJ_FONT)},
                 {"logo", logo, typesWhileOpen[1], static_cast<DWORD>(OBJ_BITMAP)},
                 {"controller dialog font", controllerFont, typesWhileOpen[2], static_cast<DWORD>(OBJ_FONT)}};
  for (const auto& object : objects) {
    SCOPED_TRACE(object.what);
    ASSERT_NE(object.handle, nullptr);
    EXPECT_EQ(object.typeWhileOpen, object.expectedWhileOpen);
    EXPECT_EQ(GetObjectType(object.handle), 0u) << "still a GDI object after the dialog closed";
  }
}

TEST_F(Dialogs, CancelWritesNothing) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  SetSetting("InterfaceType", Variant(5));
  std::wstring question;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, ids::settings::kList);
    SelectRow(list, 0);
    Click(dialog, ids::settings::kDelete);
    AnswerBox(L"Параметры", 0, IDYES);
    // A proposed row whose controller dialog is cancelled goes away again.
    Click(dialog, ids::settings::kAdd);
    HWND controller = WaitForDialog(kControllerCaption);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(CancelAndWait(controller));
    EXPECT_EQ(RowCount(list), 1);
    // With a row deleted, "Отмена" asks first.
    Click(dialog, IDCANCEL);
    question = AnswerBox(L"Параметры", 0, IDYES);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(question, L"Изменения не сохранены. Закрыть без сохранения?");
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0;7|Склад|1|1");
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 5);
}

// The dialog's windows are aware of their monitor's DPI, but the awareness is the host
// thread's own setting: it is back as the host had it when "ShowSettingsDlg" returns.
TEST_F(Dialogs, TheHostsDpiAwarenessIsBackAfterTheDialog) {
  using Context = void*;
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto find = [&](const char* name) { return reinterpret_cast<void (*)()>(GetProcAddress(user32, name)); };
  const auto setContext = reinterpret_cast<Context(WINAPI*)(Context)>(find("SetThreadDpiAwarenessContext"));
  const auto threadContext = reinterpret_cast<Context(WINAPI*)()>(find("GetThreadDpiAwarenessContext"));
  const auto windowContext = reinterpret_cast<Context(WINAPI*)(HWND)>(find("GetWindowDpiAwarenessContext"));
  const auto same = reinterpret_cast<BOOL(WINAPI*)(Context, Context)>(find("AreDpiAwarenessContextsEqual"));
  if (!setContext || !threadContext || !windowContext || !same) GTEST_SKIP() << "no per-thread DPI awareness here";
  const auto context = [](INT_PTR value) { return reinterpret_cast<Context>(value); };
  const Context unaware = context(-1), perMonitor = context(-3), perMonitorV2 = context(-4);

  const Context hostsOwn = setContext(unaware);
  ASSERT_NE(hostsOwn, nullptr);
  bool dialogPerMonitor = false;
  ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    const Context dialogs = windowContext(dialog);
    dialogPerMonitor = same(dialogs, perMonitorV2) || same(dialogs, perMonitor);
    Click(dialog, IDCANCEL);
  });
  const Context afterwards = threadContext();
  setContext(hostsOwn);
  EXPECT_TRUE(dialogPerMonitor) << "the dialog was not made aware of its monitor's DPI";
  EXPECT_TRUE(same(afterwards, unaware)) << "the host's thread kept the dialog's DPI awareness";
}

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
    // Digits are taken while the field has room: "128", marked; 7 and 6 find it full.
    Type(codeEdit, L"1a2-876");
    afterTyping = TextOf(codeEdit);
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"126"));
    HWND nameEdit = GetDlgItem(controller, ids::controller::kNameEdit);
    SendMessageW(nameEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Type(nameEdit, L"A;B|C");
    nameAfterTyping = TextOf(nameEdit);
    // A pasted name with a separator keeps "OK" from closing, with a message.
    SendMessageW(nameEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Склад;2"));
    Click(controller, IDOK);
    HWND message = nullptr;
    for (int i = 0; i < 500 && !message; ++i, Sleep(20))
      for (HWND w : DialogsTitled(kControllerCaption))
        if (!GetDlgItem(w, ids::controller::kCodeEdit)) message = w;
    ASSERT_NE(message, nullptr);
    stayedOpen = IsWindow(controller) != FALSE;
    PostMessageW(message, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil(Gone, message));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(afterTyping, L"128");
  EXPECT_EQ(nameAfterTyping, L"ABC");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0");
}

// The simulated library's own frame log and scenario, as the DLL loaded it.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Dialogs, TheConfigurationDialogReadsAndWritesTheController) {
  const std::string folder = SystemTempFolder();
  const std::string log = folder + "nc_dialogs_frames.log";
  DeleteFileA(log.c_str());
  PutEnv("NC5000_SIM_LOG", log);
  const std::string scenario = folder + "nc_dialogs.sim";
  std::ofstream(scenario) << "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n";
  PutEnv("NC5000_SIM", scenario);
  InitWithManager(folder);
  SetSetting("ControllersList", Variant("1|Вход|1|1"));

  std::wstring times[6];
  bool flags[4][7] = {};
  std::string blankBoxes;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialog(ConfigurationCaption(1));
    ASSERT_NE(config, nullptr);
    HWND save = GetDlgItem(config, ids::configuration::kSaveButton);
    ASSERT_TRUE(WaitUntil(Enabled, save));  // the read by itself is done
    for (int i = 0; i < 6; ++i) times[i] = TextOf(GetDlgItem(config, ids::configuration::kTimeEdit + i));
    for (int g = 0; g < 4; ++g)
      for (int b = 0; b < 7; ++b) flags[g][b] = Checked(config, ids::configuration::kFlagBox + g * 10 + b);
    // Every box is on the screen, not hidden by its group's frame.
    ASSERT_TRUE(WaitUntil(Enabled, config));
    Sleep(300);  // let it draw
    for (int g = 0; g < 4; ++g)
      for (int b = 0; b < (g == 3 ? 6 : 7); ++b)
        if (!ShowsSomething(ScreenRect(GetDlgItem(config, ids::configuration::kFlagBox + g * 10 + b))))
          blankBoxes += " " + std::to_string(g) + std::to_string(b);
    DeleteFileA(log.c_str());
    Click(config, ids::configuration::kSaveButton);
    Sleep(300);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(blankBoxes, "") << "check boxes not drawn";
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
  EXPECT_NE(frames.find("2A 81 84 8A 8B 8C 8D 8E 8F 85 81 82 83 32 42 40"), std::string::npos) << frames;
}

bool Visible(HWND window) { return IsWindowVisible(window) != FALSE; }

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

TEST_F(Dialogs, AControllerThatNeverSendsItsConfigurationShowsTheTimeOut) {
  const std::string folder = SystemTempFolder();
  const std::string scenario = folder + "nc_dialogs_mute.sim";
  // The request is acknowledged; the parts never come.
  std::ofstream(scenario) << "adapter DLG00001\ncontroller 2\nreply 2 2A 82 EF 34 37 40\n";
  PutEnv("NC5000_SIM", scenario);
  PutEnv("NC5000_SIM_LOG", "");
  InitWithManager(folder);
  SetSetting("ControllersList", Variant("2|Склад|1|1"));
  std::wstring messageText, panelText;
  std::string panelOnScreen = "not looked at", cutByPanel;
  bool panelWithTheBox = true;
  bool dialogShownDuringRead = false;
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
    HWND reading = WaitForDialog(ConfigurationCaption(2));
    ASSERT_NE(reading, nullptr);
    HWND panel = GetDlgItem(reading, ids::configuration::kWaitPanel);
    ASSERT_TRUE(WaitUntil(Visible, panel));
    panelText = TextOf(GetDlgItem(panel, ids::configuration::kWaitOperation));
    // On screen, the panel covers the boxes under it, even those drawn again, and its
    // texts stand on its own colour: outside the texts it is all the panel's colour.
    for (int bit = 0; bit < 7; ++bit)
      for (int g = 0; g < 2; ++g)
        RedrawWindow(GetDlgItem(reading, ids::configuration::kFlagBox + g * 10 + bit), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE);
    Sleep(700);  // let the dialog draw what was invalidated
    RECT inside = ScreenRect(panel);
    InflateRect(&inside, -2, -2);
    std::vector<RECT> texts;
    for (HWND label = GetWindow(panel, GW_CHILD); label; label = GetWindow(label, GW_HWNDNEXT)) {
      // The lines of text across the label's width: the drawn glyphs may reach a few
      // pixels past the measured advances.
      RECT extent = TextExtentOnScreen(label);
      const RECT whole = ScreenRect(label);
      extent.left = whole.left;
      extent.right = whole.right;
      InflateRect(&extent, 0, 2);
      texts.push_back(extent);
    }
    // The panel covers whole controls: none is cut by its edges.
    const RECT panelRect = ScreenRect(panel);
    for (HWND c = GetWindow(reading, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (c == panel || !IsWindowVisible(c)) continue;
      const RECT r = ScreenRect(c);
      RECT common;
      if (IntersectRect(&common, &r, &panelRect) && !EqualRect(&common, &r))
        cutByPanel += win::Utf8(TextOf(c)) + " " + RectText(r) + "; ";
    }
    panelOnScreen = OtherColours(inside, GetSysColor(COLOR_WINDOW), texts);
    if (!panelOnScreen.empty()) {
      panelOnScreen += " in " + RectText(inside) + " outside the texts";
      for (const RECT& r : texts) panelOnScreen += " " + RectText(r);
    }
    dialogShownDuringRead = IsWindowVisible(reading) != FALSE;
    for (int probe = 0; probe < 5; ++probe) {
      DWORD_PTR answer = 0;
      answered += SendMessageTimeoutW(reading, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer) != 0 ? 1 : 0;
      Sleep(500);
    }
    // The read gives up after 20 s by the system's tick; the steady clock is shown
    // beside it in case the two disagree on this machine.
    const DWORD waitStart = GetTickCount();
    const auto steadyStart = std::chrono::steady_clock::now();
    HWND box = WaitForDialog(L"Ошибка", 0, 60000);
    ASSERT_NE(box, nullptr) << "after " << GetTickCount() - waitStart << " ms by the tick, "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - steadyStart)
                                   .count()
                            << " ms by the steady clock; on screen: " << OwnWindowCaptions();
    messageText = MessageText(box);
    panelWithTheBox = IsWindowVisible(panel) != FALSE;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    HWND config = WaitForDialog(ConfigurationCaption(2));
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    saveDisabledAfter = !IsWindowEnabled(GetDlgItem(config, ids::configuration::kSaveButton));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(messageText, L"Тайм-аут. Конфигурация контроллера не получена\nПодключение: NI-01");
  EXPECT_FALSE(panelWithTheBox) << "the error box came over the wait panel";
  EXPECT_EQ(cutByPanel, "") << "controls cut by the wait panel's edges";
  EXPECT_TRUE(saveDisabledAfter);
  EXPECT_EQ(panelText, L"Чтение конфигурации контроллера.");
  EXPECT_TRUE(dialogShownDuringRead);
  EXPECT_EQ(panelOnScreen, "") << "pixels of the panel that are not its colour";
  EXPECT_EQ(answered, 5);
}

// The simulated line with that scenario, its frames logged; the log's path.
std::string UseLine(const std::string& name, const std::string& scenario) {
  const std::string folder = SystemTempFolder();
  const std::string log = folder + name + "_frames.log";
  DeleteFileA(log.c_str());
  PutEnv("NC5000_SIM_LOG", log);
  std::ofstream(folder + name + ".sim") << scenario;
  PutEnv("NC5000_SIM", folder + name + ".sim");
  return log;
}

// Pressing "OK" with a code that names no controller keeps the dialog open with a
// message; what a paste would bring in that is no code never reaches the field.
// The connection page: the server is chosen with its address and port, which OK checks
// before anything is written; the adapter chosen again leaves them as they were.
TEST_F(Dialogs, TheConnectionPageChoosesAServerAndChecksItsAddressAndPort) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  SetSetting("InterfaceType", Variant(0));
  SetSetting("IPAddress", Variant(""));
  SetSetting("IPPort", Variant(""));
  bool fieldsOffAtStart = false, fieldsOnWithServer = false, stayedOpen = false;
  std::wstring refusal;
  const std::int32_t first = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND address = GetDlgItem(dialog, ids::settings::kAddressEdit);
    HWND port = GetDlgItem(dialog, ids::settings::kPortEdit);
    fieldsOffAtStart = !IsWindowEnabled(address) && !IsWindowEnabled(port);
    PostMessageW(GetDlgItem(dialog, ids::settings::kServerRadio), BM_CLICK, 0, 0);
    fieldsOnWithServer = WaitUntil(Enabled, address) && WaitUntil(Enabled, port);
    SendMessageW(address, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L" converter.local "));
    SendMessageW(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"70000"));
    Click(dialog, IDOK);
    HWND box = WaitForMessageBox(L"Параметры", 0);
    ASSERT_NE(box, nullptr);
    refusal = MessageText(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil(Gone, box));
    stayedOpen = IsWindow(dialog) != FALSE;
    SendMessageW(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"4001"));
    Click(dialog, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, dialog));
  });
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(fieldsOffAtStart);
  EXPECT_TRUE(fieldsOnWithServer);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(refusal, L"В поле «IP порт» укажите число от 1 до 65535.");
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 1);
  EXPECT_EQ(Setting("IPAddress").ToText(), "converter.local");
  EXPECT_EQ(Setting("IPPort").ToText(), "4001");

  // Opened again: the server is chosen and shown; the adapter chosen, OK.
  std::wstring shownAddress, shownPort;
  bool serverChecked = false;
  const std::int32_t second = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    serverChecked = SendMessageW(GetDlgItem(dialog, ids::settings::kServerRadio), BM_GETCHECK, 0, 0) == BST_CHECKED;
    shownAddress = TextOf(GetDlgItem(dialog, ids::settings::kAddressEdit));
    shownPort = TextOf(GetDlgItem(dialog, ids::settings::kPortEdit));
    PostMessageW(GetDlgItem(dialog, ids::settings::kUsbRadio), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil([](HWND edit) { return !IsWindowEnabled(edit); },
                          GetDlgItem(dialog, ids::settings::kAddressEdit)));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(serverChecked);
  EXPECT_EQ(shownAddress, L"converter.local");
  EXPECT_EQ(shownPort, L"4001");
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 0);
  EXPECT_EQ(Setting("IPAddress").ToText(), "converter.local");
}

TEST_F(Dialogs, TheCodeFieldTakesDigitsOnlyAndOkRefusesAnythingButAnAddress) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::wstring afterPaste[2];
  bool pasted[2] = {};
  struct Refusal {
    const wchar_t* code;
    std::wstring message;
    bool stayedOpen = false;
  } refusals[] = {{L"5;|"}, {L""}, {L"127"}, {L"1a"}};
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    HWND codeEdit = GetDlgItem(controller, ids::controller::kCodeEdit);
    const wchar_t* clips[2] = {L"5;|", L" 12\r\n"};
    for (int i = 0; i < 2; ++i) {
      pasted[i] = PutOnClipboard(clips[i]);
      SendMessageW(codeEdit, EM_SETSEL, 0, -1);
      SendMessageW(codeEdit, WM_PASTE, 0, 0);
      afterPaste[i] = TextOf(codeEdit);
    }
    for (Refusal& r : refusals) {
      SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(r.code));
      Click(controller, IDOK);
      HWND box = WaitForMessageBox(kControllerCaption, ids::controller::kCodeEdit);
      ASSERT_NE(box, nullptr) << win::Utf8(r.code);
      r.message = MessageText(box);
      r.stayedOpen = IsWindow(controller) != FALSE;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      ASSERT_TRUE(WaitUntil(Gone, box));
    }
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"7"));
    Click(controller, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, controller));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(pasted[0] && pasted[1]) << "the clipboard took no text";
  EXPECT_EQ(afterPaste[0], L"3");
  EXPECT_EQ(afterPaste[1], L"12");
  for (const Refusal& r : refusals) {
    EXPECT_EQ(r.message, L"Идентификатор контроллера должен быть числом от 0 до 126.") << win::Utf8(r.code);
    EXPECT_TRUE(r.stayedOpen) << win::Utf8(r.code);
  }
  EXPECT_EQ(Setting("ControllersList").ToText(), "7|Проходная|1|0");
}

// The dialog opens with the code selected: the first key replaces it.
TEST_F(Dialogs, TypingOverTheSelectedCodeReplacesIt) {
  SetSetting("ControllersList", Variant("12|Склад|1|0"));
  DWORD selectionStart = 99, selectionEnd = 99;
  bool focused = false;
  std::wstring typed[3];
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    HWND codeEdit = GetDlgItem(controller, ids::controller::kCodeEdit);
    focused = FocusIn(controller) == codeEdit;
    SendMessageW(codeEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart),
                 reinterpret_cast<LPARAM>(&selectionEnd));
    Type(codeEdit, L"7");
    typed[0] = TextOf(codeEdit);
    // Over a part: "126" with "2" selected and 0 typed is 106.
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"126"));
    SendMessageW(codeEdit, EM_SETSEL, 1, 2);
    Type(codeEdit, L"0");
    typed[1] = TextOf(codeEdit);
    // At the front of "12": 912 is shown (and marked, no address); the space is refused.
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"12"));
    SendMessageW(codeEdit, EM_SETSEL, 0, 0);
    Type(codeEdit, L"9 ");
    typed[2] = TextOf(codeEdit);
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_TRUE(focused);
  EXPECT_EQ(selectionStart, 0u);
  EXPECT_EQ(selectionEnd, 2u);
  EXPECT_EQ(typed[0], L"7");
  EXPECT_EQ(typed[1], L"106");
  EXPECT_EQ(typed[2], L"912");
}

// The configuration dialog talks to the code on screen, not the one the row had.
TEST_F(Dialogs, TheConfigurationDialogReachesTheControllerOnScreen) {
  const std::string log = UseLine("nc_dialogs_onscreen",
                                  "adapter DLG00001\nconfig 3 818080808080808080808080\nconfig 7 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::wstring firstTime;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    SendMessageW(GetDlgItem(controller, ids::controller::kCodeEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"7"));
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialog(ConfigurationCaption(7), 0, 10000);
    ASSERT_NE(config, nullptr) << "on screen: " << OwnWindowCaptions();
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(config, ids::configuration::kSaveButton)));
    firstTime = TextOf(GetDlgItem(config, ids::configuration::kTimeEdit));
    Click(config, ids::configuration::kSaveButton);
    Sleep(300);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(firstTime, L"10");
  const std::string frames = ReadFileText(log);
  EXPECT_NE(frames.find("2A 87 84 8A 8B 8C 8D 8E 8F 85 81 82 83 "), std::string::npos) << frames;
  EXPECT_EQ(frames.find("2A 83 "), std::string::npos) << frames;
}

// An error box of the configuration dialog, if one comes before the dialog is enabled
// again: its text, and the box closed.
std::wstring ErrorBoxOrNothing(HWND config) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 30000) {
    const std::vector<HWND> boxes = DialogsTitled(L"Ошибка");
    if (!boxes.empty()) {
      const std::wstring text = MessageText(boxes.front());
      PostMessageW(boxes.front(), WM_COMMAND, IDOK, 0);
      WaitUntil(Gone, boxes.front());
      return text;
    }
    if (IsWindowEnabled(config) && !IsWindowVisible(GetDlgItem(config, ids::configuration::kWaitPanel))) break;
    Sleep(20);
  }
  return L"";
}

// A controller just added, not saved in the list yet: its configuration is read and
// written all the same.
TEST_F(Dialogs, AControllerNotSavedYetIsReadAndWritten) {
  const std::string log = UseLine("nc_dialogs_unsaved", "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant(""));
  std::wstring readError = L"?", writeError = L"?";
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    Click(dialog, ids::settings::kAdd);
    HWND controller = WaitForDialog(kControllerCaption, ids::controller::kCodeEdit);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr) << "on screen: " << OwnWindowCaptions();
    Sleep(300);
    readError = ErrorBoxOrNothing(config);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    DeleteFileA(log.c_str());
    Click(config, ids::configuration::kSaveButton);
    Sleep(300);
    writeError = ErrorBoxOrNothing(config);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(readError, L"");
  EXPECT_EQ(writeError, L"");
  EXPECT_NE(ReadFileText(log).find("2A 81 84 8A 8B 8C 8D 8E 8F 85 81 82 83 "), std::string::npos);
}

// Enter in a time field keeps the dialog and what was typed, and moves on; Escape
// closes.
TEST_F(Dialogs, EnterInATimeFieldMovesOnAndEscapeCloses) {
  UseLine("nc_dialogs_enter", "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("1|Вход|1|1"));
  bool openAfterEnter = false, closedByEscape = false;
  std::wstring typed;
  int focusedAfterEnter = -1;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(config, ids::configuration::kSaveButton)));
    ASSERT_TRUE(WaitUntil(Enabled, config));  // the wait panel gone
    HWND time = GetDlgItem(config, ids::configuration::kTimeEdit);
    PostMessageW(config, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(time), TRUE);
    ASSERT_TRUE(WaitUntil([](HWND t) { return FocusIn(t) == t; }, time));
    SendMessageW(time, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"42"));
    PressKey(time, VK_RETURN);
    WaitUntil([](HWND t) { return FocusIn(t) != t; }, time, 3000);
    openAfterEnter = IsWindow(config) != FALSE;
    if (openAfterEnter) {
      typed = TextOf(time);
      focusedAfterEnter = GetDlgCtrlID(FocusIn(config));
      PressKey(FocusIn(config), VK_ESCAPE);
      closedByEscape = WaitUntil(Gone, config, 10000);
    }
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_TRUE(openAfterEnter);
  EXPECT_EQ(typed, L"42");
  EXPECT_EQ(focusedAfterEnter, ids::configuration::kTimeEdit + 1);
  EXPECT_TRUE(closedByEscape);
}

// A driver the host had enabled is still enabled and polling after the operator read
// and wrote a configuration.
TEST_F(Dialogs, AnEnabledDriverKeepsPollingAfterTheConfigurationDialog) {
  const std::string log = UseLine("nc_dialogs_enabled", "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("1|Вход|1|1"));
  Variant out;
  ASSERT_TRUE(dll_.Call("Enable", Variant(), out));
  std::wstring errors;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr);
    Sleep(300);
    errors += ErrorBoxOrNothing(config);
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(config, ids::configuration::kSaveButton)));
    Click(config, ids::configuration::kSaveButton);
    Sleep(300);
    errors += ErrorBoxOrNothing(config);
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(errors, L"");
  const std::string frames = ReadFileText(log);
  EXPECT_NE(frames.find("2A 81 84 8A 8B 8C 8D 8E 8F 85 81 82 83 "), std::string::npos) << frames;
  // The polling goes on: requests for events after the dialog closed.
  DeleteFileA(log.c_str());
  const DWORD start = GetTickCount();
  while (ReadFileText(log).find("2A 81 A1") == std::string::npos && GetTickCount() - start < 10000) Sleep(50);
  EXPECT_NE(ReadFileText(log).find("2A 81 A1"), std::string::npos) << "no polling after the dialog";
  Variant ignored;
  dll_.Call("Disable", Variant(), ignored);
}

// The tab page as an operator picks it.
void ShowPage(HWND dialog, int page) {
  HWND tabs = GetDlgItem(dialog, ids::settings::kTabs);
  SendMessageW(tabs, TCM_SETCURSEL, page, 0);
  NMHDR change = {tabs, static_cast<UINT_PTR>(ids::settings::kTabs), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(dialog, WM_NOTIFY, ids::settings::kTabs, reinterpret_cast<LPARAM>(&change));
}

// The pointer resting on each toolbar button brings up its hint.
TEST_F(Dialogs, TheToolbarButtonsShowTheirHints) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::wstring hints[3];
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    ShowPage(dialog, 1);
    SelectRow(GetDlgItem(dialog, ids::settings::kList), 0);
    HWND toolbar = GetDlgItem(dialog, ids::settings::kToolbar);
    HWND tip = reinterpret_cast<HWND>(SendMessageW(toolbar, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    for (int i = 0; i < 3; ++i) {
      RECT button;
      SendMessageW(toolbar, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&button));
      POINT centre = {(button.left + button.right) / 2, (button.top + button.bottom) / 2};
      POINT onScreen = centre;
      ClientToScreen(toolbar, &onScreen);
      SetCursorPos(onScreen.x, onScreen.y);
      // One move, then the pointer rests (each move starts the hint's delay again).
      PostMessageW(toolbar, WM_MOUSEMOVE, 0, MAKELPARAM(centre.x, centre.y));
      WaitUntil([](HWND t) { return IsWindowVisible(t) && !TextOf(t).empty(); }, tip, 5000);
      hints[i] = IsWindowVisible(tip) ? TextOf(tip) : L"";
      // Away from the toolbar: the hint goes.
      SetCursorPos(0, 0);
      PostMessageW(toolbar, WM_MOUSEMOVE, 0, MAKELPARAM(-100, -100));
      WaitUntil([](HWND t) { return !IsWindowVisible(t); }, tip, 5000);
    }
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(hints[0], L"Добавить");
  EXPECT_EQ(hints[1], L"Удалить");
  EXPECT_EQ(hints[2], L"Редактировать");
}

bool ListHasFocus(HWND list) { return FocusIn(list) == list; }

// Insert adds, F2 and Enter edit, Delete deletes; after each the list has the keys again.
TEST_F(Dialogs, TheListAnswersTheKeyboard) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  bool focusBack[4] = {};
  std::wstring editedCodes[2];
  int selectedAfterAdd = -1, rowsAfterDelete = -1;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    ShowPage(dialog, 1);
    HWND list = GetDlgItem(dialog, ids::settings::kList);
    PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
    ASSERT_TRUE(WaitUntil(ListHasFocus, list));
    // Insert: a new controller, code 1 proposed.
    PressKey(list, VK_INSERT);
    HWND controller = WaitForDialog(kControllerCaption, ids::controller::kCodeEdit, 10000);
    ASSERT_NE(controller, nullptr);
    SendMessageW(GetDlgItem(controller, ids::controller::kNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Новый"));
    Click(controller, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, controller));
    focusBack[0] = WaitUntil(ListHasFocus, list, 5000);
    selectedAfterAdd = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    // F2 and Enter open the selected row.
    const WPARAM editKeys[2] = {VK_F2, VK_RETURN};
    for (int k = 0; k < 2; ++k) {
      SelectRow(list, 0);
      PressKey(list, editKeys[k]);
      controller = WaitForDialog(kControllerCaption, ids::controller::kCodeEdit, 10000);
      ASSERT_NE(controller, nullptr) << k;
      editedCodes[k] = TextOf(GetDlgItem(controller, ids::controller::kCodeEdit));
      ASSERT_TRUE(CancelAndWait(controller));
      focusBack[1 + k] = WaitUntil(ListHasFocus, list, 5000);
    }
    // Delete: the row "Склад", once asked.
    SelectRow(list, 1);
    PressKey(list, VK_DELETE);
    AnswerBox(L"Параметры", 0, IDYES);
    const DWORD start = GetTickCount();
    while (RowCount(list) != 2 && GetTickCount() - start < 5000) Sleep(20);
    rowsAfterDelete = RowCount(list);
    focusBack[3] = WaitUntil(ListHasFocus, list, 5000);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(selectedAfterAdd, 2);
  EXPECT_EQ(editedCodes[0], L"3");
  EXPECT_EQ(editedCodes[1], L"3");
  EXPECT_EQ(rowsAfterDelete, 2);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(focusBack[i]) << i;
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0;1|Новый|0|0");
}

// A pixel of the tab page where no control stands: just above the footer.
COLORREF PageColourOnScreen(HWND dialog) {
  RECT tabs = ScreenRect(GetDlgItem(dialog, ids::settings::kTabs));
  const ScreenPicture picture(tabs);
  return picture.At((tabs.left + tabs.right) / 2, tabs.bottom - 8);
}

// What of a control's rectangle, right of or below its text, is not the page's colour.
std::string BackgroundOffThePage(HWND control, COLORREF page, bool besideText) {
  RECT r = ScreenRect(control);
  InflateRect(&r, -1, -1);
  RECT text = TextExtentOnScreen(control);
  if (besideText)
    r.left = r.right - 30;
  else
    r.top = text.bottom + 2;
  return OtherColours(r, page);
}

// Labels, the radio button and the toolbar stand on the tab page's own colour.
TEST_F(Dialogs, ThePagesControlsDrawOnThePagesColour) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::string radio = "?", toolbar = "?", labels = "?";
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    Sleep(500);
    const COLORREF page = PageColourOnScreen(dialog);
    radio = BackgroundOffThePage(GetDlgItem(dialog, ids::settings::kUsbRadio), page, true);
    ShowPage(dialog, 1);
    Sleep(500);
    HWND bar = GetDlgItem(dialog, ids::settings::kToolbar);
    RECT right = ScreenRect(bar);
    right.left = right.right - 40;
    toolbar = OtherColours(right, page);
    ShowPage(dialog, 2);
    Sleep(500);
    labels.clear();
    for (int i = 0; i < 10; ++i)
      labels += BackgroundOffThePage(GetDlgItem(dialog, ids::settings::kInfoFirst + i), page, false);
    ShowPage(dialog, ids::settings::kHealthPage);
    Sleep(500);
    labels += BackgroundOffThePage(GetDlgItem(dialog, ids::settings::kHealthText), page, false);
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(radio, "");
  EXPECT_EQ(toolbar, "");
  EXPECT_EQ(labels, "");
}

// --- layout -----------------------------------------------------------------------------

// The text of one control against the room it has: a line of words in a label wraps,
// any other text stands on one line; nothing may stick out of the client area.
struct TextRoom {
  std::string where;
  int textWidth, textHeight, roomWidth, roomHeight;
  bool Fits() const { return textWidth <= roomWidth && textHeight <= roomHeight; }
};

SIZE Measure(HWND control, const std::wstring& text, UINT format, int width) {
  HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT r = {0, 0, width, 0};
  DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | format);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {r.right - r.left, r.bottom - r.top};
}

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return win::Utf8(name);
}

// Every text of a window's controls, and of theirs, against its room. The margins are
// the ones the controls draw: a check box's box and gap, a button's edges, an edit's
// border, a tab's and a header's padding, all at the window's DPI.
void CollectRooms(HWND parent, int dpi, const std::string& dialog, std::vector<TextRoom>& rooms) {
  const auto px = [dpi](int at96) { return MulDiv(at96, dpi, 96); };
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const std::string cls = ClassOf(c);
    const std::wstring text = TextOf(c);
    RECT client;
    GetClientRect(c, &client);
    const std::string where = dialog + " " + cls + " \"" + win::Utf8(text) + "\"";
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    if (cls == "Static" && !text.empty() && (style & SS_TYPEMASK) <= SS_RIGHT) {
      const SIZE t = Measure(c, text, DT_WORDBREAK, client.right);
      rooms.push_back({where, t.cx, t.cy, client.right, client.bottom});
    } else if (cls == "Button" && !text.empty()) {
      const LONG kind = style & BS_TYPEMASK;
      const SIZE t = Measure(c, text, DT_SINGLELINE, 0);
      if (kind == BS_GROUPBOX)
        rooms.push_back({where, t.cx + px(16), t.cy, client.right, client.bottom});
      else if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)
        rooms.push_back({where, t.cx + px(8), t.cy + px(4), client.right, client.bottom});
      else  // check boxes and radio buttons: the box and a gap before the text
        rooms.push_back({where, t.cx + px(13) + px(6), t.cy, client.right, client.bottom});
    } else if (cls == "Edit") {
      const SIZE t = Measure(c, text.empty() ? L"0" : text, DT_SINGLELINE, 0);
      rooms.push_back({where, t.cx + px(2), t.cy, client.right, client.bottom});
    } else if (cls == "SysTabControl32") {
      const int count = static_cast<int>(SendMessageW(c, TCM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        wchar_t buffer[128] = {};
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        item.cchTextMax = 128;
        SendMessageW(c, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        RECT r;
        SendMessageW(c, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r));
        const SIZE t = Measure(c, buffer, DT_SINGLELINE, 0);
        rooms.push_back({dialog + " tab \"" + win::Utf8(buffer) + "\"", t.cx + px(6), t.cy, r.right - r.left,
                         r.bottom - r.top});
      }
    } else if (cls == "SysListView32") {
      HWND header = reinterpret_cast<HWND>(SendMessageW(c, LVM_GETHEADER, 0, 0));
      const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
      for (int col = 0; col < columns; ++col) {
        wchar_t buffer[128] = {};
        HDITEMW item = {};
        item.mask = HDI_TEXT;
        item.pszText = buffer;
        item.cchTextMax = 128;
        SendMessageW(header, HDM_GETITEMW, col, reinterpret_cast<LPARAM>(&item));
        RECT r;
        SendMessageW(header, HDM_GETITEMRECT, col, reinterpret_cast<LPARAM>(&r));
        const SIZE t = Measure(header, buffer, DT_SINGLELINE, 0);
        rooms.push_back({dialog + " column \"" + win::Utf8(buffer) + "\"", t.cx + px(12), t.cy, r.right - r.left,
                         r.bottom - r.top});
        // The cells of the column, as the list draws them.
        for (int row = 0; row < RowCount(c); ++row) {
          const std::wstring cell = Cell(c, row, col);
          const SIZE ct = Measure(c, cell, DT_SINGLELINE, 0);
          RECT cellRect = {};
          cellRect.top = col;
          cellRect.left = LVIR_LABEL;
          SendMessageW(c, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cellRect));
          rooms.push_back({dialog + " cell \"" + win::Utf8(cell) + "\"", ct.cx + px(6), ct.cy,
                           col == 0 ? static_cast<int>(SendMessageW(c, LVM_GETCOLUMNWIDTH, 0, 0))
                                    : cellRect.right - cellRect.left,
                           cellRect.bottom - cellRect.top});
        }
      }
    }
    CollectRooms(c, dpi, dialog, rooms);
  }
}

// The message font of this process at that height in points; the old one comes back.
class MessageFontOfPoints {
 public:
  explicit MessageFontOfPoints(int points) {
    saved_.cbSize = sizeof saved_;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof saved_, &saved_, 0);
    if (points == 0) return;
    NONCLIENTMETRICSW changed = saved_;
    HDC screen = GetDC(nullptr);
    changed.lfMessageFont.lfHeight = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    set_ = SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof changed, &changed, 0) != FALSE;
  }
  ~MessageFontOfPoints() {
    if (set_) SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof saved_, &saved_, 0);
  }
  bool Set() const { return set_; }

 private:
  NONCLIENTMETRICSW saved_ = {};
  bool set_ = false;
};

// The DPI the dialogs are to be shown at: 96 unless the run says otherwise.
int ExpectedDpi() {
  char value[16] = {};
  return GetEnvironmentVariableA("NC_DIALOG_DPI", value, sizeof value) ? atoi(value) : 96;
}

// Every dialog with every page open, its texts against their rooms, at the DPI of this
// run, with the system's font and with the 9-point message font; 30 rows in the list.
class DialogLayout : public Dialogs, public ::testing::WithParamInterface<int> {};

TEST_P(DialogLayout, EveryTextFitsItsControl) {
  const MessageFontOfPoints font(GetParam());
  if (GetParam() != 0) ASSERT_TRUE(font.Set());
  UseLine("nc_dialogs_layout", "adapter DLG00001\nconfig 3 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  std::string list;
  for (int i = 1; i <= 30; ++i)
    list += (i > 1 ? ";" : "") + std::to_string(i == 1 ? 3 : i + 10) + "|Контроллер проходной №" + std::to_string(i) +
            "|1|" + (i % 2 ? "1" : "0");
  SetSetting("ControllersList", Variant(list));
  std::vector<TextRoom> rooms;
  int dpi = 0;
  int nameColumnGap = -1;
  int logoSize = 0, logoWanted = -9, iconSize = 0, iconWanted = -9;
  bool horizontalBar = true;
  const std::int32_t code = ShowSettings([&] {
    SeeWindowsAtTheirDpi();
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    dpi = DpiOfWindow(dialog);
    for (int page = 0; page < ids::settings::kPages; ++page) {
      ShowPage(dialog, page);
      CollectRooms(dialog, dpi, "settings page " + std::to_string(page), rooms);
    }
    {
      // The pictures are drawn at the dialog's scale, read from its OK button (26 units).
      RECT ok;
      GetClientRect(GetDlgItem(dialog, IDOK), &ok);
      HWND logo = GetDlgItem(GetDlgItem(dialog, ids::settings::kHeader), ids::settings::kLogo);
      BITMAP picture = {};
      const auto shown = reinterpret_cast<HGDIOBJ>(SendMessageW(logo, STM_GETIMAGE, IMAGE_BITMAP, 0));
      GetObjectW(shown, sizeof picture, &picture);
      logoSize = picture.bmHeight;
      logoWanted = MulDiv(28, ok.bottom, 26);
      HIMAGELIST images = reinterpret_cast<HIMAGELIST>(
          SendMessageW(GetDlgItem(dialog, ids::settings::kToolbar), TB_GETIMAGELIST, 0, 0));
      int width = 0, height = 0;
      ImageList_GetIconSize(images, &width, &height);
      iconSize = height;
      iconWanted = MulDiv(16, ok.bottom, 26);
    }
    HWND listView = GetDlgItem(dialog, ids::settings::kList);
    RECT client;
    GetClientRect(listView, &client);
    int widths = 0;
    for (int c = 0; c < 4; ++c) widths += static_cast<int>(SendMessageW(listView, LVM_GETCOLUMNWIDTH, c, 0));
    nameColumnGap = client.right - widths;
    horizontalBar = (GetWindowLongW(listView, GWL_STYLE) & WS_HSCROLL) != 0;
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    CollectRooms(controller, dpi, "controller", rooms);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(config, ids::configuration::kSaveButton)));
    ASSERT_TRUE(WaitUntil(Enabled, config));
    CollectRooms(config, dpi, "configuration", rooms);
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(dpi, ExpectedDpi());
  EXPECT_GT(rooms.size(), 100u);
  for (const TextRoom& r : rooms)
    EXPECT_TRUE(r.Fits()) << r.where << ": text " << r.textWidth << "x" << r.textHeight << " in " << r.roomWidth
                          << "x" << r.roomHeight;
  EXPECT_EQ(nameColumnGap, 0) << "the name column leaves room or runs under the scroll bar";
  EXPECT_FALSE(horizontalBar);
  EXPECT_LE(std::abs(logoSize - logoWanted), 1) << "logo " << logoSize << " px, " << logoWanted << " wanted";
  EXPECT_LE(std::abs(iconSize - iconWanted), 1) << "toolbar icons " << iconSize << " px, " << iconWanted << " wanted";
}

// 0: the system's message font; 9: the 9-point message font.
INSTANTIATE_TEST_SUITE_P(Fonts, DialogLayout, ::testing::Values(0, 9));

// --- what the operator is told, and what is kept -----------------------------------------

const wchar_t kRangeText[] = L"Идентификатор контроллера должен быть числом от 0 до 126.";

// Digits are always taken: "127" stays on screen, is marked at once, and "OK" refuses
// it instead of saving "12". A refused key or paste says why at once.
TEST_F(Dialogs, AnOutOfRangeCodeIsShownMarkedAndNotSaved) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::wstring typed, markAfter127, markAfter12, okRefusal, letterTip, pasteTip, afterLetter;
  bool stayedOpen = false;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    HWND codeEdit = GetDlgItem(controller, ids::controller::kCodeEdit);
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Type(codeEdit, L"12");
    markAfter12 = ShownTip();
    Type(codeEdit, L"7");
    typed = TextOf(codeEdit);
    markAfter127 = ShownTip();
    Click(controller, IDOK);
    okRefusal = AnswerBox(kControllerCaption, ids::controller::kCodeEdit, IDOK);
    stayedOpen = IsWindow(controller) != FALSE;
    // A letter is refused, with its reason.
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"5"));
    SendMessageW(codeEdit, EM_SETSEL, 1, 1);
    Type(codeEdit, L"a");
    afterLetter = TextOf(codeEdit);
    letterTip = ShownTip();
    // So is a paste that is no number.
    SendMessageW(codeEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    if (PutOnClipboard(L"5;|")) {
      SendMessageW(codeEdit, WM_PASTE, 0, 0);
      pasteTip = ShownTip();
    }
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(typed, L"127");
  EXPECT_EQ(markAfter12, L"");
  EXPECT_EQ(markAfter127, kRangeText);
  EXPECT_EQ(okRefusal, kRangeText);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(afterLetter, L"5");
  EXPECT_EQ(letterTip, L"В идентификатор контроллера можно вводить только цифры.");
  EXPECT_EQ(pasteTip, L"В идентификатор контроллера можно вводить только цифры.");
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0");
}

// "Настроить" with the driver not enabled goes through the connection chosen on the page,
// saved or not; a failure names the connection it tried.
TEST_F(Dialogs, TheConfigurationGoesThroughTheConnectionOnThePage) {
  const std::string log = UseLine("nc_dialogs_pagelink", "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("1|Вход|1|1"));
  // Saved: a server nobody listens at.
  SetSetting("InterfaceType", Variant(1));
  SetSetting("IPAddress", Variant("127.0.0.1"));
  SetSetting("IPPort", Variant("9"));
  std::wstring adapterError = L"?", firstTime;
  const std::int32_t first = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(GetDlgItem(dialog, ids::settings::kUsbRadio), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil([](HWND edit) { return !IsWindowEnabled(edit); },
                          GetDlgItem(dialog, ids::settings::kAddressEdit)));
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr) << "on screen: " << OwnWindowCaptions();
    Sleep(300);
    adapterError = ErrorBoxOrNothing(config);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    firstTime = TextOf(GetDlgItem(config, ids::configuration::kTimeEdit));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", 0, IDYES, 3000);  // the adapter chosen is a change
  });
  EXPECT_EQ(first, 201);
  EXPECT_EQ(adapterError, L"");
  EXPECT_EQ(firstTime, L"10");
  EXPECT_NE(ReadFileText(log).find("2A 81 "), std::string::npos) << "no frame reached the adapter";
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 1);

  // The other way round: the adapter saved, the server chosen on the page and not there.
  SetSetting("InterfaceType", Variant(0));
  DeleteFileA(log.c_str());
  std::wstring serverError;
  const std::int32_t second = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(GetDlgItem(dialog, ids::settings::kServerRadio), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(dialog, ids::settings::kAddressEdit)));
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr) << "on screen: " << OwnWindowCaptions();
    Sleep(300);
    serverError = ErrorBoxOrNothing(config);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", 0, IDYES, 3000);
  });
  EXPECT_EQ(second, 201);
  EXPECT_NE(serverError.find(L"Подключение: сервер 127.0.0.1:9"), std::wstring::npos) << win::Utf8(serverError);
  EXPECT_EQ(ReadFileText(log).find("2A 81 "), std::string::npos) << "a frame went to the adapter";
}

// While the host has the driver enabled, the configuration goes through its connection,
// and the operator is told when the page names another.
TEST_F(Dialogs, AnEnabledDriverSaysWhichConnectionTheConfigurationTakes) {
  const std::string log = UseLine("nc_dialogs_enabledlink", "adapter DLG00001\nconfig 1 8A8B8C8D8E8F858182838080\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("1|Вход|1|1"));
  SetSetting("InterfaceType", Variant(0));
  SetSetting("IPAddress", Variant("127.0.0.1"));
  SetSetting("IPPort", Variant("9"));
  Variant out;
  ASSERT_TRUE(dll_.Call("Enable", Variant(), out));
  std::wstring notice, errors, firstTime;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(GetDlgItem(dialog, ids::settings::kServerRadio), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(dialog, ids::settings::kAddressEdit)));
    HWND controller = EditFirstRow(dialog);
    ASSERT_NE(controller, nullptr);
    Click(controller, ids::controller::kSettingsButton);
    notice = AnswerBox(kControllerCaption, ids::controller::kCodeEdit, IDOK, 5000);
    HWND config = WaitForDialogWith(ids::configuration::kReadButton, 10000);
    ASSERT_NE(config, nullptr) << "on screen: " << OwnWindowCaptions();
    Sleep(300);
    errors = ErrorBoxOrNothing(config);
    ASSERT_TRUE(WaitUntil(Enabled, config));
    firstTime = TextOf(GetDlgItem(config, ids::configuration::kTimeEdit));
    ASSERT_TRUE(CancelAndWait(config));
    ASSERT_TRUE(CancelAndWait(controller));
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", 0, IDYES, 3000);
  });
  Variant ignored;
  dll_.Call("Disable", Variant(), ignored);
  EXPECT_EQ(code, 201);
  EXPECT_NE(notice.find(L"NI-01"), std::wstring::npos) << win::Utf8(notice);
  EXPECT_NE(notice.find(L"сервер 127.0.0.1:9"), std::wstring::npos) << win::Utf8(notice);
  EXPECT_EQ(errors, L"");
  EXPECT_EQ(firstTime, L"10");
}

// Two rows with one code are refused on "OK", the message naming both.
TEST_F(Dialogs, OkRefusesTwoRowsWithOneCode) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  std::wstring refusal, question;
  bool stayedOpen = false;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    Click(dialog, ids::settings::kAdd);
    HWND controller = WaitForDialog(kControllerCaption, ids::controller::kCodeEdit);
    ASSERT_NE(controller, nullptr);
    SendMessageW(GetDlgItem(controller, ids::controller::kCodeEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"7"));
    SendMessageW(GetDlgItem(controller, ids::controller::kNameEdit), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Дубль"));
    Click(controller, IDOK);
    ASSERT_TRUE(WaitUntil(Gone, controller));
    Click(dialog, IDOK);
    refusal = AnswerBox(L"Параметры", 0, IDOK);
    stayedOpen = IsWindow(dialog) != FALSE;
    Click(dialog, IDCANCEL);
    question = AnswerBox(L"Параметры", 0, IDYES, 3000);
  });
  EXPECT_EQ(code, 201);
  EXPECT_TRUE(stayedOpen);
  EXPECT_NE(refusal.find(L"7"), std::wstring::npos) << win::Utf8(refusal);
  EXPECT_NE(refusal.find(L"«Склад»"), std::wstring::npos) << win::Utf8(refusal);
  EXPECT_NE(refusal.find(L"«Дубль»"), std::wstring::npos) << win::Utf8(refusal);
  EXPECT_EQ(question, L"Изменения не сохранены. Закрыть без сохранения?");
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0;7|Склад|1|1");
}

// The server's address: a name, an IPv4 address of four parts 0..255, or an IPv6
// address, without a port; the port 1..65535. Each refusal names its field.
TEST_F(Dialogs, TheServerFieldsRefuseBadAddressesAndPortsByName) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  SetSetting("InterfaceType", Variant(0));
  const struct {
    const wchar_t* address;
    const wchar_t* port;
    const wchar_t* field;
  } bad[] = {{L"192.168.1.300", L"4001", L"«IP адрес»"}, {L"10.0.0.5:4001", L"4001", L"«IP адрес»"},
             {L"10.0.0", L"4001", L"«IP адрес»"},        {L"fe80::1::2", L"4001", L"«IP адрес»"},
             {L"-converter", L"4001", L"«IP адрес»"},    {L"", L"4001", L"«IP адрес»"},
             {L"10.0.0.5", L"0", L"«IP порт»"},          {L"10.0.0.5", L"65536", L"«IP порт»"},
             {L"10.0.0.5", L"", L"«IP порт»"}};
  std::wstring messages[std::size(bad)];
  bool allStayedOpen = true;
  const std::int32_t refused = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    PostMessageW(GetDlgItem(dialog, ids::settings::kServerRadio), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(dialog, ids::settings::kAddressEdit)));
    for (std::size_t i = 0; i < std::size(bad); ++i) {
      SendMessageW(GetDlgItem(dialog, ids::settings::kAddressEdit), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(bad[i].address));
      SendMessageW(GetDlgItem(dialog, ids::settings::kPortEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(bad[i].port));
      Click(dialog, IDOK);
      messages[i] = AnswerBox(L"Параметры", 0, IDOK);
      allStayedOpen = allStayedOpen && IsWindow(dialog);
    }
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", 0, IDYES, 3000);
  });
  EXPECT_EQ(refused, 201);
  EXPECT_TRUE(allStayedOpen);
  for (std::size_t i = 0; i < std::size(bad); ++i)
    EXPECT_NE(messages[i].find(bad[i].field), std::wstring::npos)
        << win::Utf8(bad[i].address) << " " << win::Utf8(bad[i].port) << ": " << win::Utf8(messages[i]);
  EXPECT_EQ(Setting("InterfaceType").ToInt32(), 0);

  const std::pair<const wchar_t*, std::string> good[] = {
      {L"192.168.1.20", "192.168.1.20"}, {L"converter.local", "converter.local"}, {L"fe80::1", "fe80::1"},
      {L"[::1]", "[::1]"},               {L"255.255.255.255", "255.255.255.255"}};
  for (const auto& [typed, kept] : good) {
    const std::int32_t saved = ShowSettings([&] {
      HWND dialog = WaitForDialog(kSettingsCaption);
      ASSERT_NE(dialog, nullptr);
      PostMessageW(GetDlgItem(dialog, ids::settings::kServerRadio), BM_CLICK, 0, 0);
      ASSERT_TRUE(WaitUntil(Enabled, GetDlgItem(dialog, ids::settings::kAddressEdit)));
      SendMessageW(GetDlgItem(dialog, ids::settings::kAddressEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed));
      SendMessageW(GetDlgItem(dialog, ids::settings::kPortEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"4001"));
      Click(dialog, IDOK);
    });
    EXPECT_EQ(saved, 0) << kept;
    EXPECT_EQ(Setting("IPAddress").ToText(), kept);
    EXPECT_EQ(Setting("IPPort").ToText(), "4001");
    SetSetting("InterfaceType", Variant(0));
  }
}

bool ListHasARowSelected(HWND list) {
  return SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0;
}

// Escape with changes asks before they are thrown away; without changes it closes at
// once. Delete asks before a row goes.
TEST_F(Dialogs, EscapeWithChangesAsksAndDeleteAsks) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0;7|Склад|1|1"));
  std::wstring deleteQuestion, firstEscape, secondEscape;
  int rowsAfterNo = -1, rowsAfterYes = -1;
  bool openAfterNo = false, selectedOnFocus = false;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    ShowPage(dialog, 1);
    HWND list = GetDlgItem(dialog, ids::settings::kList);
    // No row selected: the list selects one when it takes the keyboard.
    PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
    ASSERT_TRUE(WaitUntil(ListHasFocus, list));
    selectedOnFocus = WaitUntil(ListHasARowSelected, list, 3000);
    SelectRow(list, 1);
    PressKey(list, VK_DELETE);
    deleteQuestion = AnswerBox(L"Параметры", 0, IDNO);
    Sleep(200);
    rowsAfterNo = RowCount(list);
    PressKey(list, VK_DELETE);
    AnswerBox(L"Параметры", 0, IDYES);
    const DWORD start = GetTickCount();
    while (RowCount(list) != 1 && GetTickCount() - start < 5000) Sleep(20);
    rowsAfterYes = RowCount(list);
    PressKey(list, VK_ESCAPE);
    firstEscape = AnswerBox(L"Параметры", 0, IDNO);
    Sleep(200);
    openAfterNo = IsWindow(dialog) && IsWindowVisible(dialog);
    PressKey(FocusIn(dialog), VK_ESCAPE);
    secondEscape = AnswerBox(L"Параметры", 0, IDYES);
    ASSERT_TRUE(WaitUntil(Gone, dialog, 5000));
  });
  EXPECT_EQ(code, 201);
  EXPECT_TRUE(selectedOnFocus);
  EXPECT_EQ(deleteQuestion, L"Удалить контроллер «Склад» (код 7)?");
  EXPECT_EQ(rowsAfterNo, 2);
  EXPECT_EQ(rowsAfterYes, 1);
  EXPECT_EQ(firstEscape, L"Изменения не сохранены. Закрыть без сохранения?");
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(secondEscape, L"Изменения не сохранены. Закрыть без сохранения?");
  EXPECT_EQ(Setting("ControllersList").ToText(), "3|Проходная|1|0;7|Склад|1|1");

  // Without changes Escape closes at once.
  std::wstring shown = L"?";
  const std::int32_t unchanged = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    PressKey(FocusIn(dialog), VK_ESCAPE);
    WaitUntil(Gone, dialog, 3000);
    shown = DialogsTitled(L"Параметры").empty() ? L"" : L"a question";
  });
  EXPECT_EQ(unchanged, 201);
  EXPECT_EQ(shown, L"");
}

// Tab reaches the checked radio button; the arrow keys move between the two buttons
// only, and the button that has the focus is the one chosen.
TEST_F(Dialogs, TabAndArrowsOnTheConnectionPage) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  SetSetting("InterfaceType", Variant(1));
  SetSetting("IPAddress", Variant("10.0.0.5"));
  SetSetting("IPPort", Variant("4001"));
  int afterTab = 0, afterTabFromRadio = 0;
  std::vector<int> byArrows;
  bool checkedFollows = true;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND tabs = GetDlgItem(dialog, ids::settings::kTabs);
    PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tabs), TRUE);
    ASSERT_TRUE(WaitUntil([](HWND t) { return FocusIn(t) == t; }, tabs));
    PressKey(tabs, VK_TAB);
    WaitUntil([](HWND t) { return FocusIn(t) != t; }, tabs, 3000);
    afterTab = GetDlgCtrlID(FocusIn(dialog));
    for (WPARAM key : {VK_UP, VK_UP, VK_DOWN, VK_DOWN, VK_LEFT, VK_RIGHT}) {
      HWND from = FocusIn(dialog);
      PressKey(from, key);
      WaitUntil([](HWND f) { return FocusIn(f) != f; }, from, 2000);
      Sleep(50);
      const int now = GetDlgCtrlID(FocusIn(dialog));
      byArrows.push_back(now);
      if (now == ids::settings::kUsbRadio || now == ids::settings::kServerRadio)
        checkedFollows = checkedFollows && Checked(dialog, now);
    }
    HWND radio = FocusIn(dialog);
    PressKey(radio, VK_TAB);
    WaitUntil([](HWND f) { return FocusIn(f) != f; }, radio, 3000);
    afterTabFromRadio = GetDlgCtrlID(FocusIn(dialog));
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", 0, IDYES, 2000);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(afterTab, ids::settings::kServerRadio);
  const int usb = ids::settings::kUsbRadio, server = ids::settings::kServerRadio;
  EXPECT_EQ(byArrows, (std::vector<int>{usb, server, usb, server, usb, server}));
  EXPECT_TRUE(checkedFollows);
  EXPECT_EQ(afterTabFromRadio, ids::settings::kAddressEdit);
}

// Ctrl+Tab and Ctrl+Shift+Tab turn the pages, as the keyboard gives them.
TEST_F(Dialogs, CtrlTabTurnsThePages) {
  SetSetting("ControllersList", Variant("3|Проходная|1|0"));
  std::vector<int> pages;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND tabs = GetDlgItem(dialog, ids::settings::kTabs);
    ASSERT_TRUE(WaitUntil([](HWND d) { return GetForegroundWindow() == d; }, dialog, 5000));
    const auto press = [](bool shift) {
      std::vector<INPUT> keys;
      const auto key = [&](WORD vk, bool up) {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        keys.push_back(in);
      };
      key(VK_CONTROL, false);
      if (shift) key(VK_SHIFT, false);
      key(VK_TAB, false);
      key(VK_TAB, true);
      if (shift) key(VK_SHIFT, true);
      key(VK_CONTROL, true);
      SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
    };
    for (bool shift : {false, false, false, false, true}) {
      const int before = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
      press(shift);
      const DWORD start = GetTickCount();
      while (SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == before && GetTickCount() - start < 3000) Sleep(20);
      pages.push_back(static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)));
    }
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 0, 3}));
}

// --- the line: finding the controllers, and its health ----------------------------------

const wchar_t kScanCaption[] = L"Поиск контроллеров";

// The addresses the simulated line was asked for their status (0xA0), in order, as its
// frame log has them.
std::vector<int> StatusAsked(const std::string& log) {
  std::vector<int> addresses;
  std::istringstream lines(ReadFileText(log));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream bytes(line);
    std::vector<int> frame;
    std::string hex;
    while (bytes >> hex) frame.push_back(std::stoi(hex, nullptr, 16));
    if (frame.size() >= 3 && frame[0] == 0x2A && frame[2] == 0xA0) addresses.push_back(frame[1] - 0x80);
  }
  return addresses;
}

// The list's rows as "code|name" texts.
std::vector<std::wstring> ListedRows(HWND list) {
  std::vector<std::wstring> rows;
  for (int r = 0; r < RowCount(list); ++r) rows.push_back(Cell(list, r, 0) + L"|" + Cell(list, r, 1));
  return rows;
}

// The scan, started as an operator starts it from the devices page: its progress window,
// or nullptr when none came.
HWND StartScan(HWND dialog) {
  ShowPage(dialog, ids::settings::kDevicesPage);
  Click(dialog, ids::settings::kScanButton);
  return WaitForDialogWith(ids::scan::kProgressBar, 10000);
}

// Until the scan has asked that many addresses, or its window is gone.
void WaitForScanPast(HWND progress, int addresses) {
  HWND bar = GetDlgItem(progress, ids::scan::kProgressBar);
  while (IsWindow(progress) && SendMessageW(bar, PBM_GETPOS, 0, 0) < addresses) Sleep(1);
}

const char kFourControllers[] = "adapter DLG00001\ncontroller 1\ncontroller 2\ncontroller 3\ncontroller 126\n";

// The scan asks every address once through the adapter the page names, adds those that
// answered and are not listed as "Контроллер N", keeps a listed one's name, and says
// what it found; "OK" writes the list.
TEST_F(Dialogs, TheScanAddsTheControllersFoundAndKeepsListedNames) {
  const std::string log = UseLine("nc_dialogs_scan", kFourControllers);
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("2|Склад|1|1"));
  std::wstring result;
  std::vector<std::wstring> rows;
  int barTop = -1, barAtEnd = -1;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND progress = StartScan(dialog);
    ASSERT_NE(progress, nullptr) << "on screen: " << OwnWindowCaptions();
    HWND bar = GetDlgItem(progress, ids::scan::kProgressBar);
    barTop = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    // The bar's last position, read while the window still stands.
    while (IsWindow(progress)) {
      const int at = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
      if (IsWindow(progress)) barAtEnd = std::max(barAtEnd, at);
      Sleep(5);
    }
    result = AnswerBox(kScanCaption, ids::scan::kProgressBar, IDOK, 30000);
    rows = ListedRows(GetDlgItem(dialog, ids::settings::kList));
    Click(dialog, IDOK);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result,
            L"Найдено контроллеров: 4 (адреса 1, 2, 3, 126).\nВ список добавлены: 1, 3, 126.\n"
            L"Имена новых контроллеров можно изменить кнопкой «Редактировать».");
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"2|Склад", L"1|Контроллер 1", L"3|Контроллер 3",
                                             L"126|Контроллер 126"}));
  EXPECT_EQ(Setting("ControllersList").ToText(),
            "2|Склад|1|1;1|Контроллер 1|0|0;3|Контроллер 3|0|0;126|Контроллер 126|0|0");
  EXPECT_EQ(barTop, 127);
  EXPECT_GT(barAtEnd, 0);
  std::vector<int> everyAddress(127);
  for (int a = 0; a < 127; ++a) everyAddress[a] = a;
  EXPECT_EQ(StatusAsked(log), everyAddress) << "each address asked once, in order";
}

// "Отмена" stops the scan within one exchange: once the window has taken the click, at
// most the address being asked then is still asked. What answered so far is added, and
// the operator is told where it stopped.
TEST_F(Dialogs, CancelStopsTheScanWithinOneExchange) {
  const std::string log = UseLine("nc_dialogs_scan_stop", kFourControllers);
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("2|Склад|1|1"));
  std::wstring result;
  std::vector<std::wstring> rows;
  std::size_t askedWhenTaken = 0;
  bool taken = false;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND progress = StartScan(dialog);
    ASSERT_NE(progress, nullptr);
    // Past the first controllers, then the click, sent: it returns once the window took it.
    WaitForScanPast(progress, 5);
    DWORD_PTR answer = 0;
    taken = SendMessageTimeoutW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                reinterpret_cast<LPARAM>(GetDlgItem(progress, IDCANCEL)), SMTO_NORMAL, 10000,
                                &answer) != 0;
    askedWhenTaken = StatusAsked(log).size();
    result = AnswerBox(kScanCaption, ids::scan::kProgressBar, IDOK, 30000);
    rows = ListedRows(GetDlgItem(dialog, ids::settings::kList));
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", ids::settings::kList, IDYES);
  });
  EXPECT_EQ(code, 201);
  ASSERT_TRUE(taken);
  const std::vector<int> asked = StatusAsked(log);
  EXPECT_LE(asked.size(), askedWhenTaken + 1) << "asked after the click: " << asked.size() - askedWhenTaken;
  EXPECT_GE(asked.size(), 5u);
  ASSERT_LT(asked.size(), 126u) << "the scan was not stopped";
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], static_cast<int>(i));
  // Controllers 1 to 3 had answered; 126 was never reached.
  EXPECT_EQ(result, L"Поиск остановлен: опрошены адреса 0–" + std::to_wstring(asked.size() - 1) +
                        L" из 0–126.\nНайдено контроллеров: 3 (адреса 1, 2, 3).\nВ список добавлены: 1, 3.\n"
                        L"Имена новых контроллеров можно изменить кнопкой «Редактировать».");
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"2|Склад", L"1|Контроллер 1", L"3|Контроллер 3"}));
  // "Отмена" of the settings dialog wrote nothing.
  EXPECT_EQ(Setting("ControllersList").ToText(), "2|Склад|1|1");
}

// The frames of the log as command bytes by address: "A0 5", "A1 2", ...
std::vector<std::pair<int, int>> CommandsSent(const std::string& log) {
  std::vector<std::pair<int, int>> sent;
  std::istringstream lines(ReadFileText(log));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream bytes(line);
    std::vector<int> frame;
    std::string hex;
    while (bytes >> hex) frame.push_back(std::stoi(hex, nullptr, 16));
    if (frame.size() >= 3 && frame[0] == 0x2A) sent.emplace_back(frame[2], frame[1] - 0x80);
  }
  return sent;
}

// While the host has the driver enabled, the scan goes through its running link between
// its polling: controller 2 is asked for events while the scan is under way, and the
// driver is still polling after the dialog.
TEST_F(Dialogs, AScanOfAnEnabledDriverRunsBetweenItsPolling) {
  const std::string log = UseLine("nc_dialogs_scan_enabled", kFourControllers);
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("2|Склад|1|1"));
  Variant out;
  ASSERT_TRUE(dll_.Call("Enable", Variant(), out));
  std::wstring result;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    ShowPage(dialog, ids::settings::kDevicesPage);
    Click(dialog, ids::settings::kScanButton);
    result = AnswerBox(kScanCaption, ids::scan::kProgressBar, IDOK, 60000);
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", ids::settings::kList, IDYES);
  });
  EXPECT_EQ(code, 201);
  EXPECT_EQ(result,
            L"Найдено контроллеров: 4 (адреса 1, 2, 3, 126).\nВ список добавлены: 1, 3, 126.\n"
            L"Имена новых контроллеров можно изменить кнопкой «Редактировать».");
  // Polls of controller 2 (0xA1) between the scan's first and last status frames.
  const std::vector<std::pair<int, int>> sent = CommandsSent(log);
  std::size_t first = sent.size(), last = 0;
  for (std::size_t i = 0; i < sent.size(); ++i)
    if (sent[i].first == 0xA0 && sent[i].second != 2) {
      first = std::min(first, i);
      last = i;
    }
  ASSERT_LT(first, last);
  int pollsDuringScan = 0;
  for (std::size_t i = first; i < last; ++i) pollsDuringScan += sent[i] == std::make_pair(0xA1, 2) ? 1 : 0;
  EXPECT_GT(pollsDuringScan, 0) << "no polling while the scan ran";
  // Every address asked for its status.
  std::vector<int> asked;
  for (const auto& frame : sent)
    if (frame.first == 0xA0) asked.push_back(frame.second);
  for (int a = 0; a < 127; ++a) EXPECT_NE(std::find(asked.begin(), asked.end(), a), asked.end()) << a;
  // Still enabled and polling.
  DeleteFileA(log.c_str());
  const DWORD start = GetTickCount();
  while (ReadFileText(log).find("2A 82 A1") == std::string::npos && GetTickCount() - start < 10000) Sleep(50);
  EXPECT_NE(ReadFileText(log).find("2A 82 A1"), std::string::npos) << "no polling after the dialog";
  Variant ignored;
  dll_.Call("Disable", Variant(), ignored);
}

// Escape stops the scan too, though the keys mostly come while an address is asked.
TEST_F(Dialogs, EscapeStopsTheScan) {
  const std::string log = UseLine("nc_dialogs_scan_escape", kFourControllers);
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("2|Склад|1|1"));
  std::wstring result;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    HWND progress = StartScan(dialog);
    ASSERT_NE(progress, nullptr);
    WaitForScanPast(progress, 5);
    PressKey(FocusIn(progress), VK_ESCAPE);
    result = AnswerBox(kScanCaption, ids::scan::kProgressBar, IDOK, 30000);
    Click(dialog, IDCANCEL);
    AnswerBox(L"Параметры", ids::settings::kList, IDYES);
  });
  EXPECT_EQ(code, 201);
  const std::size_t asked = StatusAsked(log).size();
  EXPECT_LT(asked, 127u);
  EXPECT_EQ(result.rfind(L"Поиск остановлен: опрошены адреса 0–" + std::to_wstring(asked - 1) + L" из 0–126.\n", 0), 0u)
      << win::Utf8(result);
}

// A line the scan cannot have: the driver's text for its code, naming the connection
// tried, and the list as it was. An adapter another driver instance polls through is
// refused before anything is sent; one that refuses to open fails the first exchange.
TEST_F(Dialogs, AScanThatCannotHaveTheLineSaysWhy) {
  struct Case {
    const char* scenario;
    bool heldByAnother;
    std::wstring error;
  };
  const Case cases[] = {
      {"adapter DLG00001\ncontroller 1\n", true,
       L"Адаптер NI-01 используется другой программой или другим экземпляром драйвера\nПодключение: NI-01"},
      {"adapter DLG00001\nunopenable DLG00001\ncontroller 1\n", false,
       L"Ошибка обмена с контроллером\nПодключение: NI-01"},
  };
  InitWithManager(SystemTempFolder());
  for (const Case& c : cases) {
    const std::string log = UseLine("nc_dialogs_scan_refused", c.scenario);
    SetSetting("ControllersList", Variant("2|Склад|1|1"));
    // Another instance of the driver, enabled: it holds the adapter.
    std::unique_ptr<DriverDll> other;
    Variant ignored;
    if (c.heldByAnother) {
      other = std::make_unique<DriverDll>();
      ASSERT_TRUE(other->InitAndOpen(SystemTempFolder()));
      other->SetSetting("ControllersList", Variant("1|Вход|1|1"));
      ASSERT_TRUE(other->Call("Enable", Variant(), ignored));
    }
    const std::size_t askedBefore = StatusAsked(log).size();
    std::wstring error;
    std::vector<std::wstring> rows;
    const std::int32_t code = ShowSettings([&] {
      HWND dialog = WaitForDialog(kSettingsCaption);
      ASSERT_NE(dialog, nullptr);
      ShowPage(dialog, ids::settings::kDevicesPage);
      Click(dialog, ids::settings::kScanButton);
      error = AnswerBox(L"Ошибка", 0, IDOK, 30000);
      rows = ListedRows(GetDlgItem(dialog, ids::settings::kList));
      Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(code, 201);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(rows, std::vector<std::wstring>{L"2|Склад"});
    if (c.heldByAnother) {
      // Nothing of the scan on the line: only the other instance's polling of controller 1.
      for (const int address : StatusAsked(log)) EXPECT_EQ(address, 1);
      other->Call("Disable", Variant(), ignored);
    } else {
      EXPECT_EQ(StatusAsked(log).size(), askedBefore);
    }
  }
}

// The mark of a health row: its picture's index, in TControllerState's order.
int MarkOf(HWND list, int row) {
  LVITEMW item = {};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return item.iImage;
}

// The health page of an enabled driver: the sentence "CheckHealth" gives, a row per
// listed controller with its state and mark; while not enabled it says so.
TEST_F(Dialogs, TheHealthPageShowsTheLineOfAnEnabledDriver) {
  // 1 answers, 2 is busy for ever, 5 is not on the line.
  UseLine("nc_dialogs_health", "adapter DLG00001\ncontroller 1\nbusy 2 1000000\n");
  InitWithManager(SystemTempFolder());
  SetSetting("ControllersList", Variant("1|Вход|1|1;2|Склад|1|1;5|Цех|0|0"));
  std::wstring idleText;
  int idleRows = -1;
  ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    ShowPage(dialog, ids::settings::kHealthPage);
    idleText = TextOf(GetDlgItem(dialog, ids::settings::kHealthText));
    idleRows = RowCount(GetDlgItem(dialog, ids::settings::kHealthList));
    Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(idleText,
            L"Драйвер не включен. Состояние линии показывается, пока драйвер включен и опрашивает контроллеры.");
  EXPECT_EQ(idleRows, 0);

  Variant out;
  ASSERT_TRUE(dll_.Call("Enable", Variant(), out));
  std::wstring text;
  std::vector<std::wstring> states, names, addresses;
  std::vector<int> marks;
  const std::int32_t code = ShowSettings([&] {
    HWND dialog = WaitForDialog(kSettingsCaption);
    ASSERT_NE(dialog, nullptr);
    ShowPage(dialog, ids::settings::kHealthPage);
    HWND list = GetDlgItem(dialog, ids::settings::kHealthList);
    HWND sentence = GetDlgItem(dialog, ids::settings::kHealthText);
    // The page is read again every second: until each controller has been asked.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 20000 &&
           !(RowCount(list) == 3 && Cell(list, 0, 2) == L"отвечает" && Cell(list, 1, 2) == L"занят" &&
             Cell(list, 2, 2) == L"не отвечает"))
      Sleep(100);
    text = TextOf(sentence);
    for (int r = 0; r < RowCount(list); ++r) {
      addresses.push_back(Cell(list, r, 0));
      names.push_back(Cell(list, r, 1));
      states.push_back(Cell(list, r, 2));
      marks.push_back(MarkOf(list, r));
    }
    Click(dialog, IDCANCEL);
  });
  Variant ignored;
  dll_.Call("Disable", Variant(), ignored);
  EXPECT_EQ(code, 201);
  EXPECT_EQ(addresses, (std::vector<std::wstring>{L"1", L"2", L"5"}));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Вход", L"Склад", L"Цех"}));
  EXPECT_EQ(states, (std::vector<std::wstring>{L"отвечает", L"занят", L"не отвечает"}));
  // Green, yellow, red: answers, busy, silent.
  EXPECT_EQ(marks, (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(text.rfind(L"Линия NI-01: отвечает 1 из 3 контроллеров; не отвечает 5 «Цех» с ", 0), 0u) << win::Utf8(text);
  EXPECT_NE(text.find(L"; занят 2 «Склад» с "), std::wstring::npos) << win::Utf8(text);
}

}  // namespace
}  // namespace nc::test
