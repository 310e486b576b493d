#include <windows.h>
#include <shellapi.h>

#include <iostream>

#include "automation/uTextConv.h"
#include "evbuf.h"

// The arguments as UTF-16 from the system, so that folder names outside the ANSI code
// page survive; the texts are UTF-8 inside.
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i)
    args.push_back(nc::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(argv[i]))));
  if (argv != nullptr) LocalFree(argv);
  SetConsoleOutputCP(CP_UTF8);
  return nc::EvbufRun(args, std::cout, std::cerr);
}
