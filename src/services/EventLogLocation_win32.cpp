// The event-log location on Windows. The first module of the family in a process
// holds the host mutex and publishes the address of its name buffer through a
// process-global window class; later modules copy the name from there. The buffer
// layout (261 ANSI bytes) is shared with modules we do not build, so it stays fixed.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <mutex>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "services/EventLogLocation.h"
#include "services/FolderAccess.h"
#include "services/NamedLock.h"

namespace nc {
namespace {

char g_logName[kLogNameBufferSize];
win::unique_handle g_hostMutex;  // held by the first module of the family in the process
HINSTANCE g_module = nullptr;
bool g_classRegistered = false;
std::string g_folder;  // ANSI
bool g_settled = false;
std::mutex g_settleLock;  // apartments of the host may use the module at the same time

std::string AnsiToUtf8(const std::string& ansi) { return win::Utf8(win::WideFromAnsi(ansi)); }

// ANSI, as the shared name buffer holds it.
std::string ModulePath(HMODULE module) { return win::AnsiFromWide(win::ModuleFileName(module)); }

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return std::string(name, size);
}

std::uint32_t SessionNumber() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return 9999;
  return session;
}

bool ShellFolder(int csidl, std::string& out) {
  char path[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path))) return false;
  out = path;
  return !out.empty();
}

void AddDelimiter(std::string& folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
}

void CreateFolderTree(const std::string& folder) {
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if ((folder[i] == '\\' || folder[i] == '/') && i > 0 && folder[i - 1] != ':')
      CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
  }
  CreateDirectoryA(folder.c_str(), nullptr);
}

// The all-users folder, else the user's own; with neither, the module's folder.
std::string SettleLogFolder() {
  std::string base;
  if (ShellFolder(CSIDL_COMMON_APPDATA, base) || ShellFolder(CSIDL_APPDATA, base)) {
    AddDelimiter(base);
    base += kLogSubFolder;
  } else {
    base = ModulePath(g_module);
    const auto slash = base.find_last_of("\\/");
    base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  }
  if (!base.empty()) {
    CreateFolderTree(base);
    try {
      OpenFolderToEveryone(base);
    } catch (...) {
      // The log still works for this user; nothing to report at load.
    }
  }
  return base;
}

void SetUpFirstModule() {
  std::memset(g_logName, 0, sizeof g_logName);
  g_folder = SettleLogFolder();
  CopyToLogNameBuffer(
      ComposeLogFileName(g_folder, ModulePath(g_module), ComputerName(), SessionNumber()),
      g_logName);
  WNDCLASSA cls{};
  cls.style = CS_GLOBALCLASS;
  // The class is never used for windows: its procedure field carries the buffer.
  cls.lpfnWndProc = reinterpret_cast<WNDPROC>(static_cast<void*>(g_logName));
  cls.hInstance = g_module;
  cls.lpszClassName = kLogSharedClassName;
  // A failed registration leaves later modules to compute a name of their own.
  g_classRegistered = RegisterClassA(&cls) != 0;
}

void SetUpLaterModule() {
  WNDCLASSA cls{};
  if (GetClassInfoA(g_module, kLogSharedClassName, &cls) && cls.lpfnWndProc != nullptr) {
    std::memcpy(g_logName, reinterpret_cast<const void*>(cls.lpfnWndProc), sizeof g_logName);
    g_logName[kLogNameBufferSize - 1] = '\0';
    return;
  }
  // No class to copy from: the file sits beside the host program.
  const std::string host = ModulePath(nullptr);
  const auto slash = host.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
  CopyToLogNameBuffer(
      ComposeLogFileName(folder, host, ComputerName(), SessionNumber()), g_logName);
}

}  // namespace

namespace services {

void OnModuleLoad(void* moduleHandle) {
  // Under the loader lock: nothing but recording the handle.
  std::lock_guard<std::mutex> lock(g_settleLock);
  g_module = static_cast<HINSTANCE>(moduleHandle);
}

void SettleEventLog() {
  std::lock_guard<std::mutex> lock(g_settleLock);
  if (g_settled) return;
  g_settled = true;
  if (g_module == nullptr) g_module = win::CurrentModule();
  const std::string mutexName = LogHostMutexName(GetCurrentProcessId());
  win::unique_handle mutex(CreateMutexA(nullptr, TRUE, mutexName.c_str()));
  // Another module of the family got there first: the mutex is theirs.
  if (GetLastError() == ERROR_ALREADY_EXISTS) mutex.reset();
  g_hostMutex = std::move(mutex);
  if (g_hostMutex) {
    SetUpFirstModule();
  } else {
    SetUpLaterModule();
  }
}

void OnModuleUnload() {
  ReleaseAllNamedLocks();
  std::lock_guard<std::mutex> lock(g_settleLock);
  if (g_hostMutex) {
    if (g_classRegistered) UnregisterClassA(kLogSharedClassName, g_module);
    g_classRegistered = false;
    g_hostMutex.reset();
  }
  g_settled = false;
}

}  // namespace services

std::string EventLogFileName() {
  services::SettleEventLog();
  return AnsiToUtf8(g_logName);
}
std::string EventLogFolder() {
  services::SettleEventLog();
  return AnsiToUtf8(g_folder);
}
bool IsFirstLogModule() {
  services::SettleEventLog();
  return static_cast<bool>(g_hostMutex);
}

}  // namespace nc
