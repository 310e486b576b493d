// Test helper: takes a named lock ("lock NAME DIR") or binds the D2XX library under
// its usage mutex ("d2xx DIR"), reports in DIR/ready, and holds on until DIR/stop.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "link/ftd2xx.h"
#include "services/NamedLock.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  bool held = false;
  std::filesystem::path dir;
  std::string name;
  if (mode == "lock" && argc == 4) {
    name = argv[2];
    dir = argv[3];
    held = nc::AcquireNamedLock(name);
  } else if (mode == "d2xx" && argc == 3) {
    dir = argv[2];
    held = nc::LoadD2xx();
  } else {
    return 2;
  }
  {
    std::ofstream tmp(dir / "ready.tmp");
    tmp << (held ? "1" : "0");
  }
  std::filesystem::rename(dir / "ready.tmp", dir / "ready");
  for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "stop"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (mode == "lock") nc::ReleaseNamedLock(name);
  else nc::UnloadD2xx();
  return 0;
}
