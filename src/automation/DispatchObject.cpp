/*
 * Dispatches host calls to named handlers. Invoke takes the host's arguments through ArgsToArray,
 * which reverses them from COM order into one caller-order array, runs the row through CallMethod
 * and, only on success, writes the array back with ArgsFromArray. Function-kind rows read element
 * 0 as input, element 2 as time-out and write element 1 as output, with the boolean result true on
 * code kOk. Procedure-kind rows get the whole array. Failures become a DISP_E_EXCEPTION with
 * filled exception info, and the per-object log records each call while it is on.
 */
#include "automation/DispatchObject.h"


#include "automation/DriverError.h"
#include "automation/ValueText.h"
#include "automation/TextConversion.h"
#include "automation/ResultCodes.h"

namespace nc {
namespace {

constexpr std::size_t kShortTextLimit = 255;

std::string ClassNameOf(const std::exception& e) {
  // A DriverError supplies its own class name; every other exception reports as "Exception".
  if (const auto* driverError = dynamic_cast<const DriverError*>(&e)) return driverError->ClassName();
  return "Exception";
}

Variant ElementOrEmpty(const VariantArray& args, std::int32_t index) {
  // Only a one-dimensional array is indexed; beyond its upper bound the element reads as empty.
  if (args.DimCount() != 1 || index > args.Upper(0)) return Variant();
  return args.At(index);
}

}  // namespace

std::vector<Variant> VariantHostArgs::FromCallerOrder(std::vector<Variant> args) {
  // Reversing is its own inverse, so InvokeByName uses the same call to turn the slots back into
  // caller order.
  return std::vector<Variant>(std::make_move_iterator(args.rbegin()), std::make_move_iterator(args.rend()));
}

Variant VariantHostArgs::Read(std::int32_t position) const {
  if (position < 0 || position >= Count()) throw DriverError("Wrong index!");
  // By-reference slots are read through their reference.
  return slots_[static_cast<std::size_t>(position)].Deref();
}

void VariantHostArgs::Write(std::int32_t position, const Variant& value) {
  if (position < 0 || position >= Count()) throw DriverError("invalid index");
  Variant& slot = slots_[static_cast<std::size_t>(position)];
  // A by-reference argument is written through to the caller's storage; a plain slot is replaced
  // with the dereferenced value.
  if (slot.IsByRef()) slot.StoreThrough(value);
  else slot = value.Deref();
}

TBaseObject::TBaseObject() = default;
TBaseObject::~TBaseObject() = default;

namespace {

TMethodItem NamedMethod(const std::string& name, bool isFunction) {
  TMethodItem item;
  // Names are cut to 255 characters of UTF-8, and GetIDOfName compares against the cut name.
  item.Name = Utf8Left(name, kShortTextLimit);
  item.IsFunction = isFunction;
  return item;
}

}  // namespace

void TBaseObject::AddProcedure(const std::string& name, ProcedureHandler handler) {
  TMethodItem item = NamedMethod(name, false);
  item.Procedure = std::move(handler);
  methods_.push_back(std::move(item));
}

void TBaseObject::AddFunction(const std::string& name, FunctionHandler handler) {
  TMethodItem item = NamedMethod(name, true);
  item.Function = std::move(handler);
  methods_.push_back(std::move(item));
}

std::int32_t TBaseObject::GetIDOfName(const std::string& name) const {
  for (std::size_t i = 0; i < methods_.size(); ++i) {
    // The first match wins, so a later row with a duplicate name cannot be reached by name.
    if (SameTextAnsi(methods_[i].Name, name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void TBaseObject::WriteLog(const std::string& caption, const std::string& text, bool captionOnly) {
  if (!log_.on) return;
  try {
    WriteDebugLine(log_, caption, text, captionOnly);
  } catch (...) {
    // Any failure of the log, including one from building the entry, turns it off instead of
    // reaching the call.
    log_.on = false;
  }
}

void TBaseObject::SetDebugLog(bool on) {
  if (on == log_.on) return;
  log_.on = on;
  // DebugLogStarted runs only on the off-to-on change, not when the log is set on again.
  if (on) DebugLogStarted();
}

VariantArray TBaseObject::ArgsToArray(const IHostArgs& args) const {
  const std::int32_t count = args.Count();
  VariantArray array = VariantArray::Vector(count);
  for (std::int32_t i = 0; i < count; ++i) {
    // Host arguments are stored last first: for f(a, b, c) the slots hold c, b, a, and with count
    // 3 element 0 reads position 2, which is a.
    Variant value = args.Read(count - 1 - i);
    // Scalar 16-bit integers are widened to 32 bits, so handlers see a single integer type for
    // small whole numbers.
    if (value.Type() == VarType::I2 && !value.IsArray()) value = Variant(static_cast<std::int32_t>(value.RawInt()));
    array.At(i) = std::move(value);
  }
  return array;
}

void TBaseObject::ArgsFromArray(const VariantArray& array, IHostArgs& args) const {
  const std::int32_t count = args.Count();
  // The reverse of ArgsToArray: element i goes back to slot count - 1 - i.
  for (std::int32_t i = 0; i < count; ++i) args.Write(count - 1 - i, array.At(i));
}

std::int32_t TBaseObject::CallFunction(const TMethodItem& item, Variant& result, VariantArray& args) {
  // Function rows use element 0 as input, element 1 as output and element 2 as the time-out.
  const Variant input = ElementOrEmpty(args, 0);
  Variant output;
  const Variant timeoutValue = ElementOrEmpty(args, 2);
  // Log texts are built only for a log that is on: rendering host values is not free.
  if (DebugLogOn()) WriteLog("> " + item.Name, "InData: " + ArrayToText(input));
  auto logResult = [&] {
    if (DebugLogOn()) WriteLog("< " + item.Name, "Result=" + ValueToText(result) + "; OutData: " + ArrayToText(output));
  };
  // A time-out that is no ordinal ends the call with E_INVALIDARG before the handler runs, and
  // Invoke then writes nothing back.
  if (!timeoutValue.IsOrdinal()) {
    logResult();
    return hres::kInvalidArg;
  }
  // Wider ordinals keep their low 32 bits, as a cast to a 32-bit integer does.
  const auto timeout = static_cast<std::int32_t>(timeoutValue.ToInt64());
  std::string error;
  std::int32_t code;
  try {
    code = item.Function(input, output, timeout, error);
  } catch (const std::exception& e) {
    // A thrown handler counts as code err::kUnknown, with the exception's message as the error
    // text.
    code = err::kUnknown;
    error = e.what();
  }
  if (code != err::kOk) {
    // On failure, the output becomes a two-element array of the code and its message, replacing
    // whatever the handler wrote.
    output = Variant(VariantArray::Of({Variant(code), Variant(ErrorMessage(code, error))}));
  }
  args.At(1) = output;
  // The method's result is the boolean outcome; the code itself reaches the host only through the
  // output array.
  result = Variant(code == err::kOk);
  logResult();
  return hres::kOk;
}

void TBaseObject::CallProcedure(const TMethodItem& item, Variant& result, VariantArray& args) {
  if (DebugLogOn()) WriteLog("> " + item.Name, "Params: " + ArrayToText(Variant(args)));
  Variant local;
  try {
    item.Procedure(args, local);
  } catch (const std::exception& e) {
    // The procedure's exception is logged and rethrown for Invoke to turn into a COM exception.
    WriteLog("EXCEPTION", e.what());
    throw;
  }
  // The result is assigned only after the handler returns normally.
  result = local;
  if (DebugLogOn())
    WriteLog("< " + item.Name, "Result=" + ValueToText(result) + "; Params: " + ArrayToText(Variant(args)));
}

std::int32_t TBaseObject::CallMethod(std::int32_t dispId, Variant& result, VariantArray& args) {
  if (dispId < 0 || static_cast<std::size_t>(dispId) >= methods_.size()) return hres::kFail;
  const TMethodItem& item = methods_[static_cast<std::size_t>(dispId)];
  if (item.IsBlank()) return hres::kFail;
  if (item.IsFunction) return CallFunction(item, result, args);
  CallProcedure(item, result, args);
  return hres::kOk;
}

std::int32_t TBaseObject::Invoke(std::int32_t dispId, std::uint16_t flags, IHostArgs& args, Variant* result,
                                 ExceptionInfo* exception) {
  // Only method calls with a DISPID below 100000 are served.
  if (dispId >= kDispIdLimit || !(flags & kDispatchMethod)) return hres::kFail;
  // Rows that name nothing (blank, negative, beyond the table) are refused before any work.
  if (dispId < 0 || static_cast<std::size_t>(dispId) >= methods_.size() ||
      methods_[static_cast<std::size_t>(dispId)].IsBlank())
    return hres::kFail;

  // Fills the exception info when the host supplied one; the caller's HRESULT is then
  // DISP_E_EXCEPTION.
  auto fail = [&](const std::string& source, const std::string& message) {
    if (exception) {
      exception->scode = err::kUnknown;
      exception->description = message;
      exception->source = source;
    }
    try {
      if (DebugLogOn()) WriteLog("EXCEPTION", source + ": " + message);
    } catch (...) {
      // Not even memory for the entry: the call's failure still goes out.
    }
    return hres::kDispException;
  };

  try {
    VariantArray array = ArgsToArray(args);
    Variant local;
    std::int32_t hr;
    try {
      // This inner catch takes handler failures; the outer one takes failures while reading or
      // writing back arguments.
      hr = CallMethod(dispId, local, array);
    } catch (const std::exception& e) {
      return fail(ClassNameOf(e), e.what());
    } catch (...) {
      return fail("Exception", ErrorMessage(err::kUnknown));
    }
    // Arguments are written back and the result is set only on S_OK, so a refused time-out leaves
    // the host's values untouched.
    if (hr == hres::kOk) {
      ArgsFromArray(array, args);
      if (result) *result = local;
    }
    return hr;
  } catch (const std::exception& e) {
    // Reading the arguments or writing them back failed.
    return fail(ClassNameOf(e), e.what());
  } catch (...) {
    return fail("Exception", ErrorMessage(err::kUnknown));
  }
}

std::int32_t TBaseObject::InvokeByName(const std::string& name, std::vector<Variant>& callerOrderArgs,
                                       Variant* result, ExceptionInfo* exception) {
  const std::int32_t id = GetIDOfName(name);
  if (id < 0) return hres::kNotImpl;
  std::vector<Variant> slots = VariantHostArgs::FromCallerOrder(callerOrderArgs);
  // host refers to slots, which stays alive for the whole call and then carries the written-back
  // values.
  VariantHostArgs host(slots);
  const std::int32_t hr = Invoke(id, kDispatchMethod, host, result, exception);
  callerOrderArgs = VariantHostArgs::FromCallerOrder(slots);
  return hr;
}

void TBaseObject::AddSetting(const std::string& name, std::uint8_t type, const Variant& value, bool readOnly,
                             const std::string& caption, const std::string& description) {
  // Adding an existing name updates its value, default, read-only flag and description, but keeps
  // its type and caption.
  if (TSettingStruct* row = FindSetting(name)) {
    row->Value = value;
    row->DefaultValue = value;
    row->ReadOnly = readOnly;
    row->Description = description;
    return;
  }
  TSettingStruct row;
  row.Name = Utf8Left(name, kShortTextLimit);
  row.Value = value;
  row.ParamType = type;
  row.DefaultValue = value;
  row.ReadOnly = readOnly;
  row.Caption = Utf8Left(caption, kShortTextLimit);
  row.Description = description;
  settings_.push_back(std::move(row));
}

TSettingStruct* TBaseObject::FindSetting(const std::string& name) {
  for (TSettingStruct& row : settings_)
    if (SameTextAnsi(row.Name, name)) return &row;
  return nullptr;
}

const TSettingStruct* TBaseObject::FindSetting(const std::string& name) const {
  return const_cast<TBaseObject*>(this)->FindSetting(name);
}

Variant TBaseObject::GetSettingValue(const std::string& name, bool wantDefault) const {
  const TSettingStruct* row = FindSetting(name);
  if (!row) return Variant();
  return wantDefault ? row->DefaultValue : row->Value;
}

bool TBaseObject::GetSettingBool(const std::string& name) const {
  const TSettingStruct* row = FindSetting(name);
  return row ? row->Value.ToBool() : false;
}

std::int32_t TBaseObject::GetSettingInt(const std::string& name) const {
  const TSettingStruct* row = FindSetting(name);
  return row ? row->Value.ToInt32() : 0;
}

std::string TBaseObject::GetSettingStr(const std::string& name) const {
  const TSettingStruct* row = FindSetting(name);
  return row ? row->Value.ToText() : std::string();
}

void TBaseObject::SetSettingValue(const std::string& name, const Variant& value) {
  if (TSettingStruct* row = FindSetting(name)) row->Value = value;
}

std::string TBaseObject::SettingTypeName(std::uint8_t type) {
  switch (type) {
    case ptNumber: return "Number";
    case ptString: return "String";
    case ptDate: return "Date";
    case ptBoolean: return "Boolean";
    default: return std::string();
  }
}

Variant TBaseObject::SettingsArray() const {
  const auto rows = static_cast<std::int32_t>(settings_.size());
  // Indexed column first: At(column, row), seven columns per setting.
  VariantArray table = VariantArray::Table(7, rows);
  for (std::int32_t i = 0; i < rows; ++i) {
    const TSettingStruct& row = settings_[static_cast<std::size_t>(i)];
    table.At(0, i) = Variant(row.Name);
    table.At(1, i) = row.Value;
    table.At(2, i) = Variant(SettingTypeName(row.ParamType));
    table.At(3, i) = row.DefaultValue;
    table.At(4, i) = Variant(row.ReadOnly);
    table.At(5, i) = Variant(row.Caption);
    table.At(6, i) = Variant(row.Description);
  }
  VariantArray outer = VariantArray::Vector(1);
  outer.At(0) = Variant(std::move(table));
  return Variant(std::move(outer));
}

void TBaseObject::ApplySettingsArray(const Variant& data) {
  const VariantArray& outer = data.Deref().Array();
  // A one-dimensional outer array gives its first element; other shapes are indexed at 0.
  const VariantArray& table = outer.At(outer.DimCount() == 1 ? outer.Lower(0) : 0).Deref().Array();
  if (table.DimCount() != 2) throw DriverError("EVariantError", "Массив параметров должен быть двумерным");
  // The name column is whatever lower bound the host chose, and the value column is the next one.
  const std::int32_t nameColumn = table.Lower(0);
  // Bounds are taken wide: the table may sit at either end of the 32-bit range.
  const std::int64_t valueColumn = std::int64_t{nameColumn} + 1;
  for (std::int64_t r = table.Lower(1); r <= table.Upper(1); ++r) {
    const auto i = static_cast<std::int32_t>(r);
    const std::string name = Utf8Left(table.At(nameColumn, i).ToText(), kShortTextLimit);
    TSettingStruct* row = FindSetting(name);
    // Unknown names are skipped before the bounds check, so a table with only the name column
    // passes when no name matches.
    if (!row) continue;
    if (valueColumn > table.Upper(0)) throw DriverError("Индекс массива вне границ");
    row->Value = table.At(static_cast<std::int32_t>(valueColumn), i);
  }
}

}  // namespace nc
