// Two modules of the family in one process agree on the event-log file name.
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "automation/DriverError.h"
#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "services/EventLogLocation.h"
#include "services/FolderAccess.h"

namespace {

class LogModule {
 public:
  explicit LogModule(const char* file) : module_(LoadLibraryA(file)) {}
  bool Loaded() const { return static_cast<bool>(module_); }
  void Unload() { module_.reset(); }
  std::string Name() const {
    auto fn = reinterpret_cast<int (*)(char*, int)>(GetProcAddress(module_.get(), "NcLogModule_Name"));
    char buffer[600] = {};
    if (fn) fn(buffer, sizeof buffer);
    return buffer;
  }
  bool IsFirst() const {
    auto fn = reinterpret_cast<int (*)()>(GetProcAddress(module_.get(), "NcLogModule_IsFirst"));
    return fn && fn() == 1;
  }

 private:
  nc::win::unique_hmodule module_;
};

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  GetComputerNameA(name, &size);
  return name;
}

std::string SessionSuffix() {
  DWORD session = 9999;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return "_" + ComputerName() + "_" + std::to_string(session) + ".log";
}

std::string CommonLogFolder() {
  char path[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path);
  return std::string(path) + "\\OrvexEquipment\\LOGs\\";
}

TEST(EventLogModules, TheSecondModuleTakesTheFirstModulesName) {
  LogModule first("logmod_a.dll");
  ASSERT_TRUE(first.Loaded());
  LogModule second("logmod_b.dll");
  ASSERT_TRUE(second.Loaded());
  EXPECT_TRUE(first.IsFirst());
  EXPECT_FALSE(second.IsFirst());
  const std::string expected = CommonLogFolder() + "logmod_a" + SessionSuffix();
  EXPECT_EQ(first.Name(), expected);
  EXPECT_EQ(second.Name(), expected) << "logmod_b would have named its own file";
  EXPECT_TRUE(std::filesystem::is_directory(CommonLogFolder()));

  // Once both are gone, a module loaded alone is first again and names itself.
  second.Unload();
  first.Unload();
  LogModule alone("logmod_b.dll");
  ASSERT_TRUE(alone.Loaded());
  EXPECT_TRUE(alone.IsFirst());
  EXPECT_EQ(alone.Name(), CommonLogFolder() + "logmod_b" + SessionSuffix());
}

std::string HostMutexName() {
  char name[64];
  std::snprintf(name, sizeof name, "_com.telmo.baselog.host_%06lX", static_cast<unsigned long>(GetCurrentProcessId()));
  return name;
}

bool HostMutexExists() {
  const nc::win::unique_handle mutex(OpenMutexA(SYNCHRONIZE, FALSE, HostMutexName().c_str()));
  return static_cast<bool>(mutex);
}

bool SharedClassExists() {
  WNDCLASSA cls{};
  return GetClassInfoA(GetModuleHandleA(nullptr), "_com.telmo.baselog.dataclass", &cls) != 0;
}

// Nothing is settled while the loader lock is held: the module used first is the first
// module, whichever was loaded first.
TEST(EventLogModules, LoadingSettlesNothingTheFirstUseDecides) {
  LogModule first("logmod_a.dll");
  LogModule second("logmod_b.dll");
  ASSERT_TRUE(first.Loaded());
  ASSERT_TRUE(second.Loaded());
  EXPECT_FALSE(HostMutexExists());
  EXPECT_FALSE(SharedClassExists());
  const std::string name = second.Name();
  EXPECT_TRUE(HostMutexExists());
  EXPECT_TRUE(SharedClassExists());
  EXPECT_EQ(name, CommonLogFolder() + "logmod_b" + SessionSuffix());
  EXPECT_TRUE(second.IsFirst());
  EXPECT_FALSE(first.IsFirst());
  EXPECT_EQ(first.Name(), name);
}

TEST(EventLogModules, WithoutTheSharedClassTheLogSitsBesideTheHost) {
  // Someone holds the host mutex but published no class.
  const std::string mutexName = nc::LogHostMutexName(GetCurrentProcessId());
  nc::win::unique_handle mutex(CreateMutexA(nullptr, TRUE, mutexName.c_str()));
  ASSERT_TRUE(mutex);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::string name;
  bool first = true;
  {
    LogModule module("logmod_a.dll");
    ASSERT_TRUE(module.Loaded());
    name = module.Name();
    first = module.IsFirst();
  }
  mutex.reset();
  char host[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, host, MAX_PATH);
  std::string expected = host;
  expected.erase(expected.rfind('.'));
  EXPECT_FALSE(first);
  EXPECT_EQ(name, expected + SessionSuffix());
}

// An allowed entry for Everyone that lets it write. Wine keeps the folder's access list
// in the Unix mode bits, so it shows the granted GENERIC_ALL as the file rights it maps to.
bool EveryoneMayWrite(const std::string& path) {
  PACL dacl = nullptr;
  nc::win::unique_hlocal<PSECURITY_DESCRIPTOR> sd;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, sd.put()) != ERROR_SUCCESS)
    return false;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  nc::win::unique_sid everyone;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put());
  bool found = dacl == nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount && !found; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&entry->SidStart, everyone.get()) &&
        (entry->Mask == GENERIC_ALL || (entry->Mask & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE))
      found = true;
  }
  return found;
}

TEST(EventLogFolder, OpenedToEveryone) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("nc-open-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  const std::string path = dir.string();
  ASSERT_FALSE(EveryoneMayWrite(path)) << "a new folder is not open to everyone yet";
  EXPECT_NO_THROW(nc::OpenFolderToEveryone(path));
  EXPECT_TRUE(EveryoneMayWrite(path));
  EXPECT_NO_THROW(nc::OpenFolderToEveryone(path)) << "a second call finds the entry";
  std::filesystem::remove_all(dir);
}

// A junction or symbolic link planted in place of the log folder (or above it) would turn
// an elevated caller's grant onto whatever it points at: refused, the target left as it was.
// The links are Unix symbolic links the test's set-up makes (Wine cannot make one
// itself): NC_LINK_TEST_DIR holds "target", "link" -> target and "up" -> the folder;
// "chain\target" and "elsewhere\target" are plain folders, "swap" -> elsewhere.
TEST(EventLogFolder, AFolderBehindALinkIsNotOpened) {
  const char* folder = std::getenv("NC_LINK_TEST_DIR");
  ASSERT_NE(folder, nullptr) << "the set-up names the folder of links";
  std::string dir = folder;
  for (char& c : dir)
    if (c == '/') c = '\\';
  ASSERT_NE(GetFileAttributesA((dir + "\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_FALSE(EveryoneMayWrite(dir + "\\target"));
  EXPECT_THROW(nc::OpenFolderToEveryone(dir + "\\link"), nc::DriverError);
  EXPECT_THROW(nc::OpenFolderToEveryone(dir + "\\up\\target"), nc::DriverError);
  EXPECT_FALSE(EveryoneMayWrite(dir + "\\target"));
  // The target itself, reached without a link, is opened.
  EXPECT_NO_THROW(nc::OpenFolderToEveryone(dir + "\\target"));
  EXPECT_TRUE(EveryoneMayWrite(dir + "\\target"));
}

// Wine cannot make a junction or a symbolic link itself, but starts Unix programs as it
// starts its own: the links are made by a Unix shell. False where there is none. Wine
// does not wait for a Unix program: done tells when it has done its work.
bool RunUnixShell(const std::string& command, const std::function<bool()>& done) {
  if (GetFileAttributesW(L"Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring line = L"Z:\\bin\\sh -c \"" + nc::win::Wide(command) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The Unix path of a Windows one, from Wine's own export; empty elsewhere.
std::string UnixPath(const std::wstring& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return {};
  char* name = unixName(path.c_str());
  if (name == nullptr) return {};
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// A folder along the path swapped for a link after the check, before the grant: the
// folder then reached is not the one checked, and is left as it was.
TEST(EventLogFolder, AFolderSwappedForALinkAfterTheCheckIsNotOpened) {
  const auto dir = std::filesystem::temp_directory_path() / ("nc-swap-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "chain" / "target");
  std::filesystem::create_directories(dir / "elsewhere" / "target");
  const std::string unixDir = UnixPath(dir.wstring());
  if (unixDir.empty()) GTEST_SKIP() << "the links are made with Wine's help";
  const std::string path = (dir / "chain" / "target").string();
  ASSERT_FALSE(EveryoneMayWrite((dir / "elsewhere" / "target").string()));
  bool swapped = false;
  EXPECT_THROW(nc::detail::OpenFolderToEveryone(path,
                                                [&] {
                                                  swapped = RunUnixShell("cd '" + unixDir +
                                                                         "' && mv chain chain-checked && "
                                                                         "ln -s '" + unixDir + "/elsewhere' chain",
                                                                         [&] { return IsLink(dir / "chain"); });
                                                }),
               nc::DriverError);
  ASSERT_TRUE(swapped);
  ASSERT_NE(GetFileAttributesW((dir / "chain").wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
      << "the link was not made";
  EXPECT_FALSE(EveryoneMayWrite((dir / "elsewhere" / "target").string()));
  EXPECT_FALSE(EveryoneMayWrite((dir / "chain-checked" / "target").string()));
  RunUnixShell("rm -rf '" + unixDir + "'", [&] { return !std::filesystem::exists(dir); });
}

// Another spelling of the same folder is no link: a short 8.3 name, and a drive letter
// for a folder above it (SUBST's; in Wine a drive of the prefix).
TEST(EventLogFolder, AnotherSpellingOfTheFolderIsOpened) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("nc-spelling-folder-with-a-long-name-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir / "logs");
  const std::wstring longPath = (dir / "logs").wstring();
  wchar_t shortPath[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH), 0u);
  ASSERT_NE(std::wstring(shortPath), longPath);
  EXPECT_NO_THROW(nc::OpenFolderToEveryone(nc::win::AnsiFromWide(shortPath))) << nc::win::Utf8(shortPath);
  EXPECT_TRUE(EveryoneMayWrite((dir / "logs").string()));

  std::filesystem::create_directories(dir / "second");
  const std::string unixDir = UnixPath(dir.wstring());
  const char* prefix = std::getenv("WINEPREFIX");
  if (!unixDir.empty() && prefix != nullptr) {
    const std::string drive = std::string(prefix) + "/dosdevices/q:";
    ASSERT_TRUE(RunUnixShell("ln -sfn '" + unixDir + "' '" + drive + "'",
                             [] { return GetFileAttributesW(L"Q:\\second") != INVALID_FILE_ATTRIBUTES; }));
    EXPECT_NO_THROW(nc::OpenFolderToEveryone("Q:\\second"));
    EXPECT_TRUE(EveryoneMayWrite((dir / "second").string()));
    RunUnixShell("rm -f '" + drive + "'", [] { return GetFileAttributesW(L"Q:\\") == INVALID_FILE_ATTRIBUTES; });
  } else {
    // Windows: a SUBST drive.
    ASSERT_TRUE(DefineDosDeviceW(0, L"Q:", dir.wstring().c_str()));
    EXPECT_NO_THROW(nc::OpenFolderToEveryone("Q:\\second"));
    EXPECT_TRUE(EveryoneMayWrite((dir / "second").string()));
    DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, L"Q:", dir.wstring().c_str());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
