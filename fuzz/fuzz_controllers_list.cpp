// The ControllersList text: any text loads, and a list saved reads back the same.
#include <string>

#include "access_control/ControllerList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nc::TACList list;
  list.LoadFromText(text);
  nc::TACList again;
  again.LoadFromText(list.SaveToText());
  if (again.Count() != list.Count()) __builtin_trap();
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const nc::TACItem &a = list.Items(i), &b = again.Items(i);
    if (a.ID != b.ID || a.Name != b.Name || a.ReaderIn != b.ReaderIn || a.ReaderOut != b.ReaderOut) __builtin_trap();
  }
  return 0;
}
