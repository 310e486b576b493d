// The dispatcher's arguments: any method number, any call kind, up to five arguments
// of every kind of the value type (dates and array bounds over their whole ranges),
// some by reference to slots of a chosen kind. Nothing may escape Invoke.
#include "FuzzInput.h"
#include "automation/DispatchObject.h"
#include "parsec/ParsecDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nc::fuzz::TInput in(data, size);
  static nc::TManagerACParsec* driver = [] {
    auto* d = new nc::TManagerACParsec;
    d->Initialize();
    return d;
  }();
  const std::int32_t id = static_cast<std::int32_t>(in.Byte() % 40) - 4;
  const std::uint16_t flags = in.Byte() % 5;
  const int count = in.Byte() % 6;
  std::vector<nc::Variant> storage(static_cast<std::size_t>(count));
  std::vector<nc::Variant> slots;
  static const nc::VarType kinds[] = {nc::VarType::Variant, nc::VarType::String, nc::VarType::I4,
                                      nc::VarType::I2,      nc::VarType::Bool,   nc::VarType::Date,
                                      nc::VarType::UI1,     nc::VarType::I8,     nc::VarType::R8};
  for (nc::Variant& s : storage) {
    s = in.Value();
    const std::uint8_t how = in.Byte();
    if (how % 3 == 0)
      slots.push_back(nc::Variant::ByRef(&s, kinds[how / 3 % (sizeof kinds / sizeof *kinds)]));
    else
      slots.push_back(s);
  }
  nc::VariantHostArgs args(slots);
  nc::Variant result;
  nc::ExceptionInfo info;
  try {
    driver->Invoke(id, flags, args, &result, &info);
  } catch (...) {
    __builtin_trap();  // an exception out of Invoke would cross the COM boundary
  }
  driver->SetSettingValue("DebugLogEnabled", nc::Variant(false));
  driver->SetSettingValue("EventLogEnabled", nc::Variant(false));
  return 0;
}
