// Linux stand-ins for the module's own path, version and data folder.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "automation/ModuleInfo.h"
#include "automation/Paths.h"

namespace nc {

FileVersionInfo FileVersion(const std::string& path) {
  FileVersionInfo v;
  // Only this module gets the version numbers fixed at build time; any other path yields zeros.
  if (path.empty() || path == ModulePath()) {
    v.major = NC_VERSION_MAJOR;
    v.minor = NC_VERSION_MINOR;
    v.release = NC_VERSION_RELEASE;
    v.build = NC_VERSION_BUILD;
  }
  return v;
}

std::string ModulePath() {
  Dl_info info{};
  // dladdr on a function of this module finds the shared object that holds it rather than the host
  // executable, and realpath resolves links in its name.
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return resolved;
  }
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the string takes its length from the returned
  // count; the fallback names the running executable.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string CommonDataFolder() {
  std::string folder;
  // XDG_DATA_HOME comes first, then HOME/.local/share; an unset or empty variable is skipped.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    folder = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.local/share";
  }
  std::string ignored;
  // A folder that cannot be created falls back to the module's own folder.
  if (folder.empty() || !ForceDirectories(folder, ignored)) folder = ExtractFilePath(ModulePath());
  return IncludeTrailingPathDelimiter(folder);
}

}  // namespace nc
