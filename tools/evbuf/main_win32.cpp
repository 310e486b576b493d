#include <windows.h>
#include <shellapi.h>

#include <iostream>

#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "evbuf.h"

// The arguments as UTF-16 from the system, so that folder names outside the ANSI code
// page survive; the texts are UTF-8 inside.
int main() {
  int argc = 0;
  const nc::win::unique_hlocal<wchar_t**> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  std::vector<std::string> args;
  for (int i = 1; argv && i < argc; ++i) args.push_back(nc::win::Utf8(argv.get()[i]));
  SetConsoleOutputCP(CP_UTF8);
  return nc::EvbufRun(args, std::cout, std::cerr);
}
