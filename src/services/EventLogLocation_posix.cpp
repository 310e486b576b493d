// Natively there is no family of modules to agree with: the name is computed in the
// same shape as on Windows, and nothing is created on disk until a writer needs it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "services/EventLogLocation.h"
#include "services/NamedLock.h"

namespace nc {
namespace {
char g_logName[kLogNameBufferSize];
std::string g_folder;
bool g_loaded = false;
void* g_module = nullptr;
std::mutex g_settleLock;

std::string ModulePath(void* moduleHandle) {
  Dl_info info{};
  if (moduleHandle != nullptr && dladdr(moduleHandle, &info) && info.dli_fname) return info.dli_fname;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("nc5000");
}
}  // namespace

namespace services {

void OnModuleLoad(void* moduleHandle) {
  std::lock_guard<std::mutex> lock(g_settleLock);
  g_module = moduleHandle;
}

void SettleEventLog() {
  std::lock_guard<std::mutex> lock(g_settleLock);
  if (g_loaded) return;
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/state";
  }
  g_folder = base.empty() ? std::string() : base + "/OrvexEquipment/LOGs/";
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  CopyToLogNameBuffer(ComposeLogFileName(g_folder, ModulePath(g_module), host,
                                         static_cast<std::uint32_t>(getsid(0))),
                      g_logName);
  g_loaded = true;
}

void OnModuleUnload() {
  ReleaseAllNamedLocks();
  std::lock_guard<std::mutex> lock(g_settleLock);
  g_loaded = false;
}

}  // namespace services

std::string EventLogFileName() {
  services::SettleEventLog();
  return g_logName;
}
std::string EventLogFolder() {
  services::SettleEventLog();
  return g_folder;
}
bool IsFirstLogModule() {
  services::SettleEventLog();
  return g_loaded;
}

}  // namespace nc
