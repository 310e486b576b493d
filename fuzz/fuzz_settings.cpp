// The settings array that "SetSettings" takes from the host: tables whose rows name the
// driver's parameters (and other texts) with values of every kind, any shape, any
// bounds; then "GetSettings" and the array it gives set back.
#include "FuzzInput.h"
#include "parsec/ParsecDriver.h"

namespace {

const char* const kNames[] = {"DefaultTimeOut", "EventLogEnabled", "DebugLogEnabled", "InterfaceType",
                              "IPAddress",      "IPPort",          "ControllersList", "CardNumFormat",
                              "EventRecCount",  "",                "unknown"};

nc::Variant SettingsArray(nc::fuzz::TInput& in) {
  if (in.Byte() % 4 == 0) return in.Value();
  // A table as the host writes it: a name and a value a row, bounds from the input.
  const std::int32_t columns = 1 + in.Byte() % 4, rows = in.Byte() % 12;
  std::vector<nc::ArrayDim> dims(2);
  dims[0].lower = in.Lower();
  dims[0].count = columns;
  dims[1].lower = in.Lower();
  dims[1].count = rows;
  nc::VariantArray table(dims);
  for (std::int32_t r = 0; r < rows; ++r)
    for (std::int32_t c = 0; c < columns; ++c) {
      nc::Variant& cell = table.Elements()[static_cast<std::size_t>(r) * columns + c];
      cell = c == 0 && (in.Byte() & 3) != 0 ? nc::Variant(kNames[in.Byte() % (sizeof kNames / sizeof *kNames)])
                                            : in.Value();
    }
  return nc::Variant(std::move(table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nc::fuzz::TInput in(data, size);
  nc::TManagerACParsec driver;
  driver.Initialize();
  nc::Variant settings = SettingsArray(in);
  nc::Variant out;
  std::vector<nc::Variant> args{settings, nc::Variant::ByRef(&out, nc::VarType::Variant), nc::Variant(0)};
  nc::Variant result;
  driver.InvokeByName("SetSettings", args, &result);
  nc::Variant current;
  std::vector<nc::Variant> get{nc::Variant(), nc::Variant::ByRef(&current, nc::VarType::Variant), nc::Variant(0)};
  driver.InvokeByName("GetSettings", get, &result);
  std::vector<nc::Variant> back{current, nc::Variant::ByRef(&out, nc::VarType::Variant), nc::Variant(0)};
  driver.InvokeByName("SetSettings", back, &result);
  driver.SetSettingValue("DebugLogEnabled", nc::Variant(false));
  driver.SetSettingValue("EventLogEnabled", nc::Variant(false));
  driver.Finalize();
  return 0;
}
