/*
 * Base device object that a host drives through named methods. Init stores the host's manager
 * object, and Open binds a device id and its folder. Enable and Disable wrap the device hooks with
 * debug-log switching, while Close and Finalize drop per-session state. Initialize must run first:
 * it fills device info, builds the method table and declares settings, then creates parts. Every
 * call back to the host goes through CallManager, which needs a manager stored by a successful
 * Init.
 */
#include "automation/DeviceInfo.h"
#include "driver/DeviceBase.h"

#include "automation/DriverError.h"
#include "automation/ModuleInfo.h"
#include "automation/ValueText.h"
#include "automation/Paths.h"
#include "automation/TextConversion.h"
#include "automation/ResultCodes.h"

namespace nc {

namespace maker {
// Developer details copied into the device info by InitDeviceInfo.
const char* const kName = "Telmo";
const char* const kEmail = "support@telmo.example";
const char* const kWeb = "http://www.telmo.example";
const char* const kPhone = "+7 (000) 000-00-00";
const char* const kAddress = "Россия";
}  // namespace maker

namespace {

const char kNoManager[] = "Менеджер оборудования недоступен";
// The method table is reset to this many blank items before the methods are added.
constexpr std::size_t kBlankRows = 10;
// Open cuts the id to this limit with Utf8Left.
constexpr std::size_t kDeviceIdLimit = 255;

// The identifier names a folder inside DevicesFolder: nothing that leaves it (a path
// delimiter, "..", a drive's ":") and no control character.
bool IsDeviceId(const std::string& id) {
  // "." fails, and so does any id containing "..", whether "../x" or "a..b".
  if (id == "." || id.find("..") != std::string::npos) return false;
  for (const unsigned char c : id)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// Writes an element of the host's argument array when the host passed it.
void SetArgIfPresent(VariantArray& args, std::int32_t index, const Variant& value) {
  // Writes only to a one-dimensional array whose upper bound reaches index; otherwise the value is
  // dropped.
  if (args.DimCount() == 1 && index <= args.Upper(0)) args.At(index) = value;
}

bool ReadArg(const VariantArray& args, std::int32_t index, Variant& value) {
  // Uses the same shape rule as SetArgIfPresent; on false, value is left unchanged.
  if (args.DimCount() != 1 || index > args.Upper(0)) return false;
  value = args.At(index);
  return true;
}

}  // namespace

TBaseDevice::TBaseDevice() = default;

// Finalize returns at once after its first run, so an earlier explicit call makes this a no-op.
TBaseDevice::~TBaseDevice() { Finalize(); }

void TBaseDevice::Finalize() {
  if (finalized_) return;
  finalized_ = true;
  // Disable runs while the parts and the manager still exist.
  DisableSilently();
  FreeParts();
  manager_ = Variant();
}

// Leaves a fresh object: logging off, device info filled, methods and settings declared, and
// per-session state cleared before parts are created.
void TBaseDevice::Initialize() {
  TBaseObject::Initialize();
  SetDebugLog(false);
  InitDeviceInfo();
  RegisterMethods();
  DeclareSettings();
  manager_ = Variant();
  deviceId_.clear();
  modalWindows_.clear();
  SetDebugLogFolder(std::string());
  CreateParts();
}

void TBaseDevice::InitDeviceInfo() {
  const FileVersionInfo version = FileVersion();
  // Reset to defaults first; FillDeviceInfo runs last, so its values take precedence over these.
  deviceInfo_ = TDeviceInfoStruct{};
  deviceInfo_.EquipmentType = "Unknown";
  deviceInfo_.VersionMajor = version.major;
  deviceInfo_.VersionMinor = version.minor;
  deviceInfo_.VersionBuild = version.build;
  deviceInfo_.Revision = 1;
  deviceInfo_.HasSettingsDialog = false;
  deviceInfo_.DeveloperName = maker::kName;
  deviceInfo_.DeveloperEmail = maker::kEmail;
  deviceInfo_.DeveloperWeb = maker::kWeb;
  deviceInfo_.DeveloperPhone = maker::kPhone;
  deviceInfo_.DeveloperAddress = maker::kAddress;
  FillDeviceInfo();
}

void TBaseDevice::RegisterMethods() {
  // Replaces any previous table with kBlankRows blank items, so registering again starts from the
  // same state.
  MutableMethods().assign(kBlankRows, TMethodItem{});
  AddProcedure("Init", [this](VariantArray& a, Variant& r) { InitMethod(a, r); });
  AddProcedure("Open", [this](VariantArray& a, Variant& r) { OpenMethod(a, r); });
  AddProcedure("Close", [this](VariantArray& a, Variant& r) { CloseMethod(a, r); });
  // Functions share one signature (input, output, timeout, error text); each lambda forwards only
  // the parts its method uses.
  AddFunction("ShowSettingsDlg", [this](const Variant&, Variant&, std::int32_t, std::string& e) {
    return ShowSettingsDlgMethod(e);
  });
  AddFunction("GetDeviceInfo", [this](const Variant&, Variant& out, std::int32_t, std::string&) {
    return GetDeviceInfoMethod(out);
  });
  AddFunction("Enable", [this](const Variant& in, Variant& out, std::int32_t t, std::string& e) {
    return EnableMethod(in, out, t, e);
  });
  AddFunction("Disable", [this](const Variant& in, Variant& out, std::int32_t t, std::string& e) {
    return DisableMethod(in, out, t, e);
  });
  AddFunction("GetSettings", [this](const Variant&, Variant& out, std::int32_t, std::string&) {
    out = SettingsArray();
    return err::kOk;
  });
  AddFunction("SetSettings", [this](const Variant& in, Variant&, std::int32_t, std::string&) {
    return SetSettingsMethod(in);
  });
  AddFunction("CheckHealth", [this](const Variant& in, Variant& out, std::int32_t t, std::string& e) {
    return CheckHealthMethod(in, out, t, e);
  });
}

std::int32_t TBaseDevice::CheckHealthMethod(const Variant&, Variant&, std::int32_t, std::string& error) {
  // Cleared so text the caller passed in is never returned as this call's error.
  error.clear();
  return DeviceCheckHealth(error);
}

void TBaseDevice::DeclareSettings() {
  // Only the three base settings are declared here; DeclarePortSettings and DeclareFlowSettings
  // add more only when called.
  AddSetting("DefaultTimeOut", ptNumber, Variant(120), false, "Таймаут по умолчанию",
             "Таймаут по умолчанию. Используется в случае, если при вызове метода параметр Timeout равен 0");
  AddSetting("EventLogEnabled", ptBoolean, Variant(false), false, "Журнал событий",
             "Если равно True, ведется журнал критических событий и ошибок");
  AddSetting("DebugLogEnabled", ptBoolean, Variant(false), false, "Отладочный лог",
             "Если равно True, ведется отладочный лог");
}

void TBaseDevice::DeclarePortSettings() {
  AddSetting("PortNumber", ptNumber, Variant(1), false, "Номер порта",
             "Номер порта\r\nДопустимые значения: 1, 2, 3...");
  AddSetting("Baud", ptNumber, Variant(9600), false, "Скорость порта",
             "Скорость порта\r\nДопустимые значения: 115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 300, 28800");
  AddSetting("DataBits", ptNumber, Variant(8), false, "Биты данных",
             "Биты данных (DataBits)\r\nДопустимые значения: 8, 7, 6, 5");
  AddSetting("StopBits", ptNumber, Variant(1), false, "Стоп биты",
             "Стоп биты (StopBits)\r\nДопустимые значения: 1, 2");
  AddSetting("Parity", ptNumber, Variant(0), false, "Четность",
             "Четность (Parity)\r\nДопустимые значения: 0 - \"Отсутствует (None)\", 1 - Нечетный (Odd), "
             "2 - Четный (Even), 3 - Метка (Mark), 4 - Пробел (Space)");
  AddSetting("IsOpen", ptBoolean, Variant(true), false, "Блокировать",
             "Блокировать порт\r\nДопустимые значения: 1 - блокировать, 0 - нет");
}

void TBaseDevice::DeclareFlowSettings() {
  AddSetting("FlowControl", ptNumber, Variant(2), false, "Управление потоком данны",
             "Управление потоком данных (Flow control)\r\nДопустимые значения: 0 - Hardware, 1 - Software, "
             "2 - None, 3 - Custom");
  AddSetting("ControlDTR", ptNumber, Variant(0), false, "Управление DTR",
             "Управление DTR (Control DTR)\r\nДопустимые значения: 0 - Disable, 1 - Enable, 2 - Handshake");
  AddSetting("ControlRTS", ptNumber, Variant(0), false, "Управление RTS",
             "Управление RTS (Control RTS)\r\nДопустимые значения: 0 - Disable, 1 - Enable, 2 - Handshake, "
             "3 - Toggle");
  AddSetting("TimeOutWrite", ptNumber, Variant(10), false, "ТаймАут вывода", "ТаймАут вывода");
}

void TBaseDevice::InitMethod(VariantArray& args, Variant& result) {
  manager_ = Variant();
  // Starts as a parameter error, so a missing, non-object or null first argument reports it.
  std::int32_t code = err::kBadParameters;
  std::string text;
  Variant manager;
  // A null interface is no manager: every later callback would fail on it.
  if (ReadArg(args, 0, manager) && manager.IsDispatch() && manager.Dispatch()) {
    manager_ = manager;
    code = DeviceInit(text);
  }
  // The result is true only on success; the message for the code goes to argument 1 whenever that
  // argument is present.
  result = Variant(code == err::kOk);
  SetArgIfPresent(args, 1, Variant(ErrorMessage(code)));
  if (code == err::kOk) {
    // The host is queried only after success, once manager_ holds its object.
    modelFolder_ = GetModelFolder();
    language_ = QueryAppProperty("Language");
  }
}

void TBaseDevice::OpenMethod(VariantArray& args, Variant& result) {
  // Cleared first, so a failed Open leaves no id bound.
  deviceId_.clear();
  std::int32_t code = err::kBadParameters;
  std::string text;
  Variant id;
  // Argument 0 must be a string passing IsDeviceId: "dev1" is accepted, while "..\x" or "a:b" ends
  // with kBadParameters.
  if (ReadArg(args, 0, id) && id.IsString() && IsDeviceId(id.RawText())) {
    deviceId_ = Utf8Left(id.RawText(), kDeviceIdLimit);
    // deviceId_ must be set before this call, since GetDeviceFolder appends it to DevicesFolder.
    deviceFolder_ = GetDeviceFolder();
    code = DeviceOpen(text);
  }
  result = Variant(code == err::kOk);
  SetArgIfPresent(args, 1, Variant(ErrorMessage(code, text)));
}

void TBaseDevice::CloseMethod(VariantArray&, Variant& result) {
  // Always answers true. BeforeClose runs while the id and manager are still held, and AfterClose
  // runs after both are dropped.
  BeforeClose();
  deviceId_.clear();
  manager_ = Variant();
  AfterClose();
  result = Variant(true);
}

std::int32_t TBaseDevice::ShowSettingsDlgMethod(std::string& error) {
  error.clear();
  // Without a settings dialog the call is unsupported; a dialog that DeviceShowSettings reports as
  // false counts as cancelled.
  if (!deviceInfo_.HasSettingsDialog) return err::kNotSupported;
  return DeviceShowSettings() ? err::kOk : err::kCancelled;
}

std::int32_t TBaseDevice::GetDeviceInfoMethod(Variant& out) {
  const TDeviceInfoStruct& d = deviceInfo_;
  // Fifteen values in fixed order: type, model id, name, three version parts, prog id, revision,
  // dialog flag, description, then the five developer details.
  out = Variant(VariantArray::Of({
      Variant(d.EquipmentType), Variant(d.ModelID), Variant(d.ModelName), Variant(d.VersionMajor),
      Variant(d.VersionMinor), Variant(d.VersionBuild), Variant(d.ProgID), Variant(d.Revision),
      Variant(d.HasSettingsDialog), Variant(d.Description), Variant(d.DeveloperName), Variant(d.DeveloperEmail),
      Variant(d.DeveloperWeb), Variant(d.DeveloperPhone), Variant(d.DeveloperAddress)}));
  return err::kOk;
}

std::int32_t TBaseDevice::SetSettingsMethod(const Variant& in) {
  // Anything but an array is rejected with settings untouched; SettingsChanged follows every
  // applied array.
  if (!in.IsArray()) return err::kBadParameters;
  ApplySettingsArray(in);
  SettingsChanged();
  return err::kOk;
}

std::int32_t TBaseDevice::EnableMethod(const Variant&, Variant&, std::int32_t, std::string& error) {
  error.clear();
  return DoEnable(error);
}

std::int32_t TBaseDevice::DisableMethod(const Variant&, Variant&, std::int32_t, std::string& error) {
  error.clear();
  return DoDisable(error);
}

std::int32_t TBaseDevice::NumberSetting(const std::string& name) {
  // A value GetSettingInt cannot convert falls back to GetSettingValue(name, true), and a note is
  // logged.
  try {
    return GetSettingInt(name);
  } catch (const std::exception&) {
    const Variant fallback = GetSettingValue(name, true);
    // insert(...).second is true only the first time for a name, so it is logged once until
    // DoEnable clears the set.
    if (defaultedSettings_.insert(name).second)
      WriteLog("Параметр " + name, "значение \"" + GetSettingStr(name) + "\" не является числом, взято " +
                                        fallback.ToText());
    return fallback.ToInt32();
  }
}

std::int32_t TBaseDevice::DoEnable(std::string& error) {
  // Forgets earlier fallback notes so each Enable logs them afresh.
  defaultedSettings_.clear();
  // Uses the folder found by Open, set before SetDebugLog switches logging on.
  SetDebugLogFolder(deviceFolder_);
  SetDebugLog(GetSettingBool("DebugLogEnabled"));
  return DeviceEnable(error);
}

std::int32_t TBaseDevice::DoDisable(std::string& error) {
  std::int32_t code;
  // Logging is switched off whether DeviceDisable returns or throws; a thrown exception still
  // reaches the caller.
  try {
    code = DeviceDisable(error);
  } catch (...) {
    SetDebugLog(false);
    throw;
  }
  SetDebugLog(false);
  return code;
}

// Used by Finalize; any exception becomes kUnknown.
std::int32_t TBaseDevice::DisableSilently() {
  std::string ignored;
  try {
    return DoDisable(ignored);
  } catch (...) {
    return err::kUnknown;  // runs on destruction: nothing may escape
  }
}

void TBaseDevice::DebugLogStarted() {
  // A blank line and a banner open each debug session, followed by the version, the id and every
  // setting's value.
  WriteLog(std::string(40, ' '), "", true);
  WriteLog("============Begin debug log=============", "", true);
  const FileVersionInfo version = FileVersion();
  WriteLog("driver ver.", VersionText(version.major, version.minor, version.build));
  WriteLog("device ID", deviceId_);
  WriteLog("----------------Settings----------------", "", true);
  for (const TSettingStruct& row : Settings()) WriteLog(row.Name, ValueToText(row.Value));
  WriteLog("----------------------------------------", "", true);
}

Variant TBaseDevice::CallManager(const std::string& method, std::vector<Variant> args) {
  // Throws DriverError before a successful Init, and again after Close drops the manager.
  if (!manager_.IsDispatch() || !manager_.Dispatch()) throw DriverError(kNoManager);
  // Hold our own reference: the host may call back into us and replace the manager.
  Variant manager = manager_;
  return manager.Dispatch()->CallMethod(method, args);
}

std::string TBaseDevice::QueryAppProperty(const std::string& name) {
  // Starts empty; a false answer from the host gives an empty string either way.
  Variant value{std::string()};
  const Variant ok =
      CallManager("GetAppProperty", {Variant(deviceId_), Variant(name), Variant::ByRef(&value, VarType::String)});
  return ok.ToBool() ? value.ToText() : std::string();
}

std::string TBaseDevice::GetDeviceFolder() {
  const std::string folder = QueryAppProperty("DevicesFolder");
  // Empty when the host gives no folder or no id is open. Otherwise folder "D" and id "dev1" give
  // "D", a delimiter, "dev1" and a final delimiter.
  if (folder.empty() || deviceId_.empty()) return std::string();
  return IncludeTrailingPathDelimiter(folder) + deviceId_ + PathDelimiter();
}

std::string TBaseDevice::GetModelFolder() {
  const std::string folder = QueryAppProperty("ModelsFolder");
  if (folder.empty()) return std::string();
  // Built from ModelID alone, so no open device is needed.
  return IncludeTrailingPathDelimiter(folder) + deviceInfo_.ModelID + PathDelimiter();
}

bool TBaseDevice::SendDataEvent(const std::string& event, const std::string& data, const Variant& value) {
  // A local copy gives the by-reference argument a writable variable; whatever the host writes
  // back is discarded.
  Variant byRef = value;
  return CallManager("DataEvent", {Variant(deviceId_), Variant(event), Variant(data),
                                   Variant::ByRef(&byRef, VarType::Variant)})
      .ToBool();
}

bool TBaseDevice::SendErrorEvent(const std::string& event, const std::string& message, const Variant& value) {
  Variant byRef = value;
  // Same local copy as in SendDataEvent; the host's write-back is discarded.
  return CallManager("ErrorEvent", {Variant(deviceId_), Variant(event), Variant(message),
                                    Variant::ByRef(&byRef, VarType::Variant)})
      .ToBool();
}

void TBaseDevice::BeginModal() {
  // Each call must be paired with an EndModal; calls nest, last in first out.
  const host_windows::WindowHandle window = host_windows::Foreground();
  // Pushed even when null, so each EndModal pops exactly the entry its BeginModal pushed.
  modalWindows_.push_back(window);
  if (window) host_windows::SetEnabled(window, false);
}

void TBaseDevice::EndModal() {
  // An EndModal with no matching BeginModal does nothing.
  if (modalWindows_.empty()) return;
  const host_windows::WindowHandle window = modalWindows_.back();
  if (window) {
    host_windows::SetEnabled(window, true);
    host_windows::Activate(window);
  }
  modalWindows_.pop_back();
}

void TBaseDevice::VariantArrayToStrings(const Variant& value, std::vector<std::string>& list) {
  // Only the first dimension is walked, with the other dimensions fixed at their lower bounds. A
  // non-array or zero-dimension value gives an empty list.
  list.clear();
  const Variant& v = value.Deref();
  if (!v.IsArray()) return;
  const VariantArray& array = v.Array();
  if (array.DimCount() == 0) return;
  std::vector<std::int32_t> index(array.DimCount());
  for (std::size_t d = 0; d < array.DimCount(); ++d) index[d] = array.Lower(d);
  // A 64-bit counter lets the loop end even when Upper(0) is the largest 32-bit value.
  for (std::int64_t i = array.Lower(0); i <= array.Upper(0); ++i) {
    index[0] = static_cast<std::int32_t>(i);
    list.push_back(array.At(index).ToText());
  }
}

}  // namespace nc
