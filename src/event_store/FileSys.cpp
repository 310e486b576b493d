/*
 * Backs the store's file-system interface with the operating system. Opening goes through TOsFile,
 * while renames and replacement go to the free functions of the same names. The clock and the
 * pauses come from the standard library. One shared instance serves every store built without a
 * file system of its own.
 */
#include "event_store/FileSys.h"

#include <chrono>
#include <thread>

namespace nc {

namespace {

class TOsFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TFile> Open(const std::string& path, bool createNew, std::string& error) override {
    auto file = std::make_unique<TOsFile>();
    // On failure TOsFile::Open has already filled `error`, and the caller sees null.
    if (!file->Open(path, createNew, error)) return nullptr;
    return file;
  }
  std::unique_ptr<TFile> OpenReadOnly(const std::string& path, std::string& error) override {
    auto file = std::make_unique<TOsFile>();
    if (!file->OpenReadOnly(path, error)) return nullptr;
    return file;
  }
  bool PutFileInPlace(const std::string& from, const std::string& to, std::string& error) override {
    return nc::PutFileInPlace(from, to, error);
  }
  void RestoreReplaced(const std::string& path) override { nc::RestoreReplaced(path); }
  bool RenameFile(const std::string& from, const std::string& to, std::string& error) override {
    return nc::RenameFile(from, to, error);
  }
  bool RemoveFile(const std::string& path) override { return nc::RemoveFile(path); }
  bool Exists(const std::string& path) override { return FileExists(path); }
  bool MakeFolders(const std::string& folder, std::string& error) override { return ForceDirectories(folder, error); }

  TDateTime Now() override { return SystemClock().Now(); }
  // The steady clock never jumps when the local time is set, so lock-wait deadlines measured with
  // it stay correct.
  std::uint64_t SteadyMs() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void Pause(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

TFileSystem& OsFileSystem() {
  // A function-local static is built once, on first use, and lives until exit, so the reference a
  // store keeps stays valid.
  static TOsFileSystem files;
  return files;
}

}  // namespace nc
