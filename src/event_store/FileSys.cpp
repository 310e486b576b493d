#include "event_store/FileSys.h"

namespace nc {

namespace {

class TOsFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TFile> Open(const std::string& path, bool createNew, std::string& error) override {
    auto file = std::make_unique<TOsFile>();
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
};

}  // namespace

TFileSystem& OsFileSystem() {
  static TOsFileSystem files;
  return files;
}

}  // namespace nc
