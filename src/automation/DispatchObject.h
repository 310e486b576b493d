// TBaseObject: the dispatch object at the root of the driver classes. It answers name
// lookups from its method table, runs handlers of the two kinds with the host's
// arguments packed into one array, converts failures into the driver's conventions,
// logs every call, and owns the parameter table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automation/Variant.h"
#include "automation/DebugLog.h"

namespace nc {

// HRESULT values the dispatcher answers with (the portable core has no windows.h).
namespace hres {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kNotImpl = static_cast<std::int32_t>(0x80004001u);
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kInvalidArg = static_cast<std::int32_t>(0x80070057u);
constexpr std::int32_t kDispException = static_cast<std::int32_t>(0x80020009u);
}  // namespace hres

constexpr std::uint16_t kDispatchMethod = 1;
constexpr std::uint16_t kDispatchPropertyGet = 2;
constexpr std::int32_t kDispIdLimit = 100000;

// Procedure kind: the whole argument array (element 0 = the host's first argument),
// read and replaced in place, and the call's result.
using ProcedureHandler = std::function<void(VariantArray& args, Variant& result)>;
// Function kind: input data, output data, time-out, error text -> result code.
using FunctionHandler =
    std::function<std::int32_t(const Variant& in, Variant& out, std::int32_t timeout, std::string& error)>;

struct TMethodItem {
  std::string Name;
  bool IsFunction = false;
  ProcedureHandler Procedure;
  FunctionHandler Function;
  bool IsBlank() const { return !Procedure && !Function; }
};
using TMethodArray = std::vector<TMethodItem>;

enum ParamTypeCode : std::uint8_t { ptNumber = 0, ptString = 1, ptDate = 2, ptBoolean = 3 };

struct TSettingStruct {
  std::string Name;
  Variant Value;
  std::uint8_t ParamType = ptNumber;
  Variant DefaultValue;
  bool ReadOnly = false;
  std::string Caption;
  std::string Description;
};

// The host's argument list as the dispatcher sees it: stored last argument first,
// as COM stores it. The Windows bridge implements it over DISPPARAMS.
class IHostArgs {
 public:
  virtual ~IHostArgs() = default;
  virtual std::int32_t Count() const = 0;
  // The argument at a list position with indirection resolved.
  virtual Variant Read(std::int32_t position) const = 0;
  // Writes a value back: converted to the referenced type into a by-reference
  // argument, copied over the slot otherwise.
  virtual void Write(std::int32_t position, const Variant& value) = 0;
};

// Host arguments held as core values (by-reference ones as Variant::ByRef).
class VariantHostArgs final : public IHostArgs {
 public:
  // slots in COM order: the last argument first.
  explicit VariantHostArgs(std::vector<Variant>& slots) : slots_(slots) {}
  // Builds the COM order from arguments written in the caller's order.
  static std::vector<Variant> FromCallerOrder(std::vector<Variant> args);
  std::int32_t Count() const override { return static_cast<std::int32_t>(slots_.size()); }
  Variant Read(std::int32_t position) const override;
  void Write(std::int32_t position, const Variant& value) override;

 private:
  std::vector<Variant>& slots_;
};

struct ExceptionInfo {
  std::int32_t scode = 0;
  std::string description;
  std::string source;
};

class TBaseObject {
 public:
  TBaseObject();
  virtual ~TBaseObject();
  TBaseObject(const TBaseObject&) = delete;
  TBaseObject& operator=(const TBaseObject&) = delete;

  // Run by the class factory right after construction; device classes build their
  // tables here.
  virtual void Initialize() {}
  // Run by the owner right before destruction, while the whole object still exists.
  virtual void Finalize() {}

  // Method table.
  void AddProcedure(const std::string& name, ProcedureHandler handler);
  void AddFunction(const std::string& name, FunctionHandler handler);
  const TMethodArray& Methods() const { return methods_; }

  // Name lookup: the position of the first row whose name matches without regard to
  // case, or -1.
  std::int32_t GetIDOfName(const std::string& name) const;
  // Calls a row by DISPID with the host's arguments; answers an HRESULT.
  std::int32_t Invoke(std::int32_t dispId, std::uint16_t flags, IHostArgs& args, Variant* result,
                      ExceptionInfo* exception);
  // Convenience for tests and tools: looks the name up and invokes it as a method.
  std::int32_t InvokeByName(const std::string& name, std::vector<Variant>& callerOrderArgs,
                            Variant* result, ExceptionInfo* exception = nullptr);

  VariantArray ArgsToArray(const IHostArgs& args) const;
  std::int32_t CallMethod(std::int32_t dispId, Variant& result, VariantArray& args);
  void ArgsFromArray(const VariantArray& array, IHostArgs& args) const;

  // Debug log.
  void SetDebugLog(bool on);
  bool DebugLogOn() const { return log_.on; }
  void SetDebugLogFolder(const std::string& folder) { log_.folder = folder; }
  void SetDebugLogClock(IClock* clock) { log_.clock = clock; }
  // Appends a log entry when the log is on. A log that cannot be written switches
  // itself off: it is a diagnostic and never fails the call it describes.
  void WriteLog(const std::string& caption, const std::string& text, bool captionOnly = false);

  // Parameter table.
  void AddSetting(const std::string& name, std::uint8_t type, const Variant& value, bool readOnly,
                  const std::string& caption, const std::string& description);
  TSettingStruct* FindSetting(const std::string& name);
  const TSettingStruct* FindSetting(const std::string& name) const;
  Variant GetSettingValue(const std::string& name, bool wantDefault = false) const;
  bool GetSettingBool(const std::string& name) const;
  std::int32_t GetSettingInt(const std::string& name) const;
  std::string GetSettingStr(const std::string& name) const;
  void SetSettingValue(const std::string& name, const Variant& value);
  static std::string SettingTypeName(std::uint8_t type);
  const std::vector<TSettingStruct>& Settings() const { return settings_; }
  // The settings array: one element holding the 7 x n table, column first.
  Variant SettingsArray() const;
  // Stores the values of a settings array; raises when element 0 is not a table.
  void ApplySettingsArray(const Variant& data);

 protected:
  // Called when the debug log goes from off to on.
  virtual void DebugLogStarted() {}
  TMethodArray& MutableMethods() { return methods_; }

 private:
  std::int32_t CallFunction(const TMethodItem& item, Variant& result, VariantArray& args);
  void CallProcedure(const TMethodItem& item, Variant& result, VariantArray& args);

  TMethodArray methods_;
  std::vector<TSettingStruct> settings_;
  DebugLogState log_;
};

}  // namespace nc
