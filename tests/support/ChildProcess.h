// Starts the lock-holder helper as a separate process and steers it through files in
// a private folder: it writes "ready" (1 when it got what it asked for, 0 when not)
// and ends when "stop" appears.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "automation/WinOwners_win32.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace nc::test {

inline std::string HolderPath() {
  std::string path = NC_LOCK_HOLDER_PATH;
#if defined(_WIN32)
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine's view of the build tree
#endif
  return path;
}

class HolderProcess {
 public:
  // args: "lock NAME" or "d2xx"; the folder is appended.
  explicit HolderProcess(std::vector<std::string> args) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("nc-holder-" + std::to_string(Pid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    args.push_back(dir_.string());
    Start(args);
  }
  ~HolderProcess() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The helper's answer: true when it holds what it was asked to take. Waits for it.
  bool WaitReady() {
    const auto ready = dir_ / "ready";
    for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(ready);
    std::string answer;
    in >> answer;
    return answer == "1";
  }

  // Tells the helper to release and end, and waits until it has.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    std::ofstream(dir_ / "stop") << "1";
#if defined(_WIN32)
    if (process_) WaitForSingleObject(process_.get(), 30000);
    process_.reset();
#else
    int status = 0;
    waitpid(pid_, &status, 0);
#endif
  }

 private:
  static long Pid() {
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
  }

  void Start(const std::vector<std::string>& args) {
#if defined(_WIN32)
    std::string command = "\"" + HolderPath() + "\"";
    for (const auto& a : args) command += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &started)) {
      stopped_ = true;
      return;
    }
    process_.reset(started.hProcess);
    win::unique_handle thread(started.hThread);  // only the process is waited for
#else
    std::vector<std::string> all{HolderPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) stopped_ = true;
#endif
  }

  std::filesystem::path dir_;
  bool stopped_ = false;
#if defined(_WIN32)
  win::unique_handle process_;
#else
  pid_t pid_ = 0;
#endif
};

}  // namespace nc::test
