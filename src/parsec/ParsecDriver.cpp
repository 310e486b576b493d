#include "automation/DeviceInfo.h"
#include "parsec/ParsecDriver.h"

#include <string>
#include <utility>

#include "automation/DriverError.h"
#include "automation/ScopeExit.h"
#include "automation/ResultCodes.h"
#include "automation/Paths.h"
#include "automation/TextConversion.h"
#include "parsec/EventCodes.h"
#include "services/MessageLoop.h"

namespace nc {

namespace {

struct TErrItem {
  std::int32_t Code;
  const char* Text;
};

const TErrItem kErrors[] = {
    {parsec_err::kLibraryNotLoaded, "Ошибка загрузки библиотеки ftd2xx.dll"},
    {parsec_err::kExchangeFailed, "Ошибка обмена с контроллером"},
    {parsec_err::kBadAddress, "Не верный адрес контроллера"},
    {parsec_err::kConfigurationTimeout, "Тайм-аут. Конфигурация контроллера не получена"},
    {parsec_err::kAdapterInUse, "Адаптер NI-01 используется другой программой или другим экземпляром драйвера"},
    {parsec_err::kServerUnreachable, "Нет связи с сервером последовательных портов"},
    {parsec_err::kBadServerAddress, "Неверный адрес или порт сервера последовательных портов (IPAddress, IPPort)"},
};

const char kNoDeviceFolder[] =
    "Не задана папка устройства (DevicesFolder и идентификатор устройства): буфер событий негде хранить";

TDateTime DateOf(const Variant& value) { return value.ToDate(); }

// Every identifier of the array as a bus address; false when one is none.
bool ReadAddresses(const Variant& controllers, std::vector<std::uint8_t>& addresses) {
  TStringList ids;
  TBaseDevice::VariantArrayToStrings(controllers, ids);
  addresses.clear();
  for (const std::string& id : ids) {
    std::uint8_t address = 0;
    if (!TryControllerAddress(id, address)) return false;
    addresses.push_back(address);
  }
  return true;
}

// A host table: two dimensions, the first the column, the second the row.
const VariantArray& TableOf(const Variant& value) {
  const Variant& v = value.Deref();
  if (!v.IsArray() || v.Array().DimCount() != 2) throw DriverError("Таблица должна быть двумерным массивом");
  return v.Array();
}

// Element [column, row] of a row the caller knows is there; a column beyond the table
// counts as empty.
const Variant& Cell(const VariantArray& table, std::int32_t column, std::int32_t row) {
  static const Variant kEmpty;
  if (column < table.Lower(0) || column > table.Upper(0)) return kEmpty;
  return table.At(column, row).Deref();
}

// The same where the row may be missing too: a row beyond the table counts as empty.
const Variant& CellOrEmpty(const VariantArray& table, std::int32_t column, std::int32_t row) {
  static const Variant kEmpty;
  if (row < table.Lower(1) || row > table.Upper(1)) return kEmpty;
  return Cell(table, column, row);
}

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

TManagerACParsec::TManagerACParsec(TLinkEnvironment environment) : environment_(std::move(environment)) {}

TManagerACParsec::~TManagerACParsec() {
  *alive_ = false;
  StopWorker();
}

void TManagerACParsec::DeclareSettings() {
  TBaseAC::DeclareSettings();
  AddSetting("InterfaceType", ptNumber, Variant(0), false, "Тип подключения",
             "Тип подключения устройства\r\nДопустимые значения:0 - Parsec Network Interface NI-01 (USB); 1 - "
             "сервер последовательных портов (TCP/IP)");
  AddSetting("IPAddress", ptString, Variant(std::string()), false, "IP адрес", "IP адрес");
  AddSetting("IPPort", ptString, Variant(std::string()), false, "IP порт", "IP порт");
  DeclarePortSettings();
  DeclareFlowSettings();
  AddSetting("ControllersList", ptString, Variant(std::string()), false, "Список контроллеров",
             "Список контроллеров");
  AddSetting("CardNumFormat", ptNumber, Variant(0), false, "Формат строкового представления номера карты",
             "Формат строкового представления номера карты (0 - шестнадцатеричный, 1 - десятичный)");
  AddSetting("EventRecCount", ptNumber, Variant(5000), false, "Емкость буфера событий",
             "Максимальная емкость буфера событий. При достижении, самые старые события будут удаляться. "
             "Если равно 0 - буфер не используется");
}

void TManagerACParsec::FillDeviceInfo() {
  TBaseAC::FillDeviceInfo();
  TDeviceInfoStruct& info = MutableDeviceInfo();
  const std::string classId = parsec_class::kClassID;
  info.ModelID = classId.substr(1, 36);
  info.ModelName = "Orvex-Telmo: Контроллер доступа Parsec NC-5000";
  info.ProgID = parsec_class::kProgID;
  info.HasSettingsDialog = true;
  info.Description = "Драйвер контроллера доступа Parsec NC-5000";
}

void TManagerACParsec::CreateParts() {
  TBaseAC::CreateParts();
  controllers_.Clear();
  polled_.clear();
  mailbox_ = std::make_unique<THostMailbox>();
  controller_ = std::make_unique<TControlerObj>(*this, environment_);
  // Both are called on the worker; what they carry is done on the host's thread.
  controller_->SetAnnouncer([this](std::uint8_t address, int code, const std::string& card) {
    const std::shared_ptr<std::uint64_t> epoch = announceEpoch_;
    const std::uint64_t postedIn = *epoch;
    const std::shared_ptr<bool> alive = alive_;
    mailbox_->Post([this, alive, epoch, postedIn, address, code, card] {
      if (*alive && *epoch == postedIn) Announce(address, code, card);
    });
  });
  controller_->SetLogNotice([this](const std::string& caption, const std::string& text) {
    const std::shared_ptr<bool> alive = alive_;
    mailbox_->Post([this, alive, caption, text] {
      if (*alive) WriteLog(caption, text);
    });
  });
  controller_->SetBufferFault([this](const std::string& message) {
    const std::shared_ptr<std::uint64_t> epoch = announceEpoch_;
    const std::uint64_t postedIn = *epoch;
    const std::shared_ptr<bool> alive = alive_;
    mailbox_->Post([this, alive, epoch, postedIn, message] {
      if (!*alive || *epoch != postedIn) return;
      WriteLog("BufferError", message);
      try {
        SendErrorEvent("BufferError", message, Variant(std::string()));
      } catch (...) {
        // The log has it.
      }
    });
  });
  controller_->SetCancelled([this] { return worker_ && worker_->Stopping(); });
}

void TManagerACParsec::FreeParts() {
  StopWorker();
  controller_.reset();
  mailbox_.reset();
  controllers_.Clear();
  polled_.clear();
  connected_ = false;
  TBaseAC::FreeParts();
}

void TManagerACParsec::StartWorker() {
  backoff_.assign(polled_.size(), TPollBackoff{});
  worker_ = std::make_unique<TLineWorker>(
      kPollIntervalMs, [this](const std::atomic<bool>& stopping) { PollPass(stopping); }, environment_.pacedPolling);
}

void TManagerACParsec::StopWorker() {
  if (!worker_) return;
  worker_->Stop();
  worker_.reset();
  // Nothing is announced after this: the events read are in the buffer.
  ++*announceEpoch_;
}

std::int32_t TManagerACParsec::OnLine(const std::function<std::int32_t()>& work, bool pumpWhileWaiting) {
  if (!worker_) return work();
  std::int32_t code = parsec_err::kExchangeFailed;
  std::function<void()> whileWaiting;
  if (pumpWhileWaiting) whileWaiting = [] { PumpMessages(5); };
  const bool ran = worker_->Run([&code, &work] { code = work(); }, whileWaiting);
  return ran ? code : parsec_err::kExchangeFailed;
}

void TManagerACParsec::Announce(std::uint8_t address, int code, const std::string& card) {
  try {
    controller_->AnnounceEvent(address, code, card);
  } catch (...) {
    // The event is in the buffer; the host is not told twice.
  }
}

void TManagerACParsec::PollPass(const std::atomic<bool>& stopping) {
  // While the buffer cannot keep events, no controller is asked for one.
  if (!controller_->BufferReady()) return;
  for (std::size_t i = 0; i < polled_.size(); ++i) {
    if (stopping) return;
    TPollBackoff& backoff = backoff_[i];
    if (backoff.skip > 0) {
      --backoff.skip;
      continue;
    }
    if (controller_->PollEvent(polled_[i]) == TPollResult::Silent) {
      // A dead controller must not slow the others: 1, 2, 4 ... passes left out.
      ++backoff.misses;
      backoff.skip = std::min(1 << std::min(backoff.misses - 1, 4), kMaxSkippedPasses);
    } else {
      backoff = TPollBackoff{};
    }
  }
}

bool TManagerACParsec::RunPollPass() { return worker_ && worker_->RunPass(); }

std::int32_t TManagerACParsec::ReadConfiguration(std::uint8_t address, std::string& text) {
  return OnLine([&] { return controller_->ReadConfiguration(address, text); }, true);
}

std::int32_t TManagerACParsec::SendConfiguration(std::uint8_t address, const std::string& text) {
  return OnLine([&] { return controller_->SendConfiguration(address, text); }, true);
}

void TManagerACParsec::ErrorText(std::int32_t code, std::string& error) {
  if (!error.empty()) return;
  if (parsec_err::IsDriverCode(code)) {
    error = parsec_err::NumberedErrorText(code);
    for (const TErrItem& item : kErrors)
      if (item.Code == code) error = item.Text;
    return;
  }
  error = ErrorMessage(code);
}

std::int32_t TManagerACParsec::Connect(const std::string& controllersText, std::string& error) {
  // Connecting again repeats every step: the line is the host's thread's until then.
  StopWorker();
  controllers_.LoadFromText(controllersText);
  // Only entries that name a controller's address are polled: any other number would
  // reach another controller, or all of them.
  polled_.clear();
  std::string skipped;
  for (const TACItem& item : controllers_.All()) {
    std::uint8_t address = 0;
    if (TryControllerAddress(item.ID, address))
      polled_.push_back(address);
    else
      skipped += (skipped.empty() ? "\"" : ", \"") + item.ID + "\"";
  }
  if (!skipped.empty()) WriteLog("ControllersList", "пропущены записи без адреса контроллера 0..126: " + skipped);
  // A list with entries, none of them usable, is not empty: its fault is the addresses.
  std::int32_t code = err::kOk;
  if (polled_.empty()) code = controllers_.Count() == 0 ? err::kControllerListEmpty : parsec_err::kBadAddress;
  const std::int32_t folderCode = PrepareBufferFolder(error);
  if (folderCode != err::kOk) return folderCode;
  if (code == err::kOk) code = controller_->OpenLink(LinkChoice(), error);
  connected_ = code == err::kOk;
  if (connected_) StartWorker();
  ErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::PrepareBufferFolder(std::string& error) {
  // The buffer lives in the device folder, never in wherever the host process happens
  // to run: without a folder of its own the driver has nowhere to keep events.
  const std::string deviceFolder = GetDeviceFolder();
  if (deviceFolder.empty() || !IsAbsolutePath(deviceFolder)) {
    error = kNoDeviceFolder;
    return err::kUnknown;
  }
  controller_->SetBufferFolder(deviceFolder);
  const std::int32_t capacity = NumberSetting("EventRecCount");
  controller_->Buffer().SetCapacity(capacity < 0 ? TTransactBase::kDefaultCapacity : capacity);
  return err::kOk;
}

std::int32_t TManagerACParsec::OpenConfigurationLink(std::string& error) {
  if (connected_) return err::kOk;
  StopWorker();
  std::int32_t code = PrepareBufferFolder(error);
  if (code != err::kOk) return code;
  code = controller_->OpenLink(LinkChoice(), error);
  // A worker without passes: the dialog keeps its messages while an exchange runs.
  if (code == err::kOk)
    worker_ = std::make_unique<TLineWorker>(kPollIntervalMs, [](const std::atomic<bool>&) {}, false);
  ErrorText(code, error);
  return code;
}

TLinkChoice TManagerACParsec::LinkChoice() const {
  TLinkChoice choice;
  choice.InterfaceType = GetSettingInt("InterfaceType");
  choice.Address = GetSettingStr("IPAddress");
  choice.Port = GetSettingStr("IPPort");
  return choice;
}

void TManagerACParsec::CloseConfigurationLink() {
  if (connected_) return;
  StopWorker();
  if (controller_) controller_->CloseLink();
}

std::int32_t TManagerACParsec::DeviceEnable(std::string& error) {
  const std::int32_t code = TBaseAC::DeviceEnable(error);
  if (code != err::kOk) return code;
  return Connect(GetSettingStr("ControllersList"), error);
}

std::int32_t TManagerACParsec::DeviceDisable(std::string& error) {
  const std::int32_t code = TBaseAC::DeviceDisable(error);
  if (code != err::kOk) return code;
  connected_ = false;
  StopWorker();
  if (controller_) controller_->CloseLink();
  return code;
}

bool TManagerACParsec::DeviceShowSettings() {
  BeginModal();
  // The host's window comes back whatever the dialog did.
  const auto endModal = make_scope_exit([this] { EndModal(); });
  if (!settingsDialog_ || !settingsDialog_(*this)) return false;
  SettingsChanged();
  return true;
}

std::int32_t TManagerACParsec::DoGetEvents(const TStringList& controllers, TDateTime from, TDateTime to,
                                           TCtrlEvents& events, std::int32_t, std::string& error) {
  events.Clear();
  error.clear();
  if (!IsValidDateTime(from) || !IsValidDateTime(to)) return err::kBadParameters;
  TEvents found;
  // The buffer is the worker's while it runs.
  const std::int32_t code = OnLine([&] { return controller_->Buffer().SelectEvents(controllers, from, to, found); });
  const std::int32_t cardFormat = NumberSetting("CardNumFormat");
  for (TEvent& e : found) {
    const TEventInfo info = EventInfo(e.EventCode);
    if (!info.Found) continue;
    TCtrlEvent& event = events.Add();
    event.ControllerID = std::move(e.ControllerID);
    event.EventTime = e.EventTime;
    event.EventName = info.Name;
    event.EventText = info.Description;
    event.CardText = CardNumberText(e.Card, cardFormat);
  }
  return code;
}

std::int32_t TManagerACParsec::DoDeleteEvents(const TStringList& controllers, TDateTime from, TDateTime to,
                                              std::int32_t, std::string& error) {
  error.clear();
  if (!IsValidDateTime(from) || !IsValidDateTime(to)) return err::kBadParameters;
  return OnLine([&] {
    controller_->Buffer().RemoveEvents(controllers, from, to);
    return err::kOk;
  });
}

std::int32_t TManagerACParsec::DoGetControllers(TCtrlParamsArray& result, std::int32_t, std::string& error) {
  result.clear();
  for (const TACItem& item : controllers_.All()) result.push_back({item.ID, item.Name, item.ReaderIn, item.ReaderOut});
  ErrorText(err::kOk, error);
  return err::kOk;
}

std::int32_t TManagerACParsec::UploadToControllers(const std::vector<std::uint8_t>& addresses, std::int32_t mode,
                                                   const std::function<std::int32_t(std::uint8_t)>& clear,
                                                   const std::vector<RowSender>& rows) {
  std::int32_t result = err::kOk;
  TFirstFailure firstFailure;
  auto note = [&](std::int32_t code) {
    result = code;
    firstFailure.Note(code);
  };
  for (const std::uint8_t address : addresses) {
    if (mode == 0) note(clear(address));
    if (result != err::kOk) continue;
    for (const RowSender& row : rows) note(row(address));
  }
  // A send that failed is reported even when a later one went through.
  return result != err::kOk ? result : firstFailure.Code();
}

std::int32_t TManagerACParsec::Upload(const Variant& in, std::string& error, const RowReader& readRows,
                                      const std::function<std::int32_t(std::uint8_t)>& clear) {
  std::int32_t mode = 0;
  Variant controllers, data;
  const TUploadArgs unpacked = UnpackUpload(in, mode, controllers, data);
  // No text: the dispatcher words an empty text with the standard one of the code.
  if (unpacked == TUploadArgs::Unreadable) return err::kBadParameters;
  std::vector<std::uint8_t> addresses;
  std::int32_t failure = err::kOk;
  if (unpacked == TUploadArgs::BadTypes)
    failure = err::kBadParameters;
  else if (!ReadAddresses(controllers, addresses))
    failure = parsec_err::kBadAddress;
  if (failure != err::kOk) {
    ErrorText(failure, error);
    return failure;
  }
  // Every row is read before anything is sent: a bad row leaves the controllers as
  // they were.
  std::vector<RowSender> rows;
  std::int32_t code = readRows(data, rows);
  if (code == err::kOk) code = OnLine([&] { return UploadToControllers(addresses, mode, clear, rows); });
  ErrorText(code, error);
  return code;
}

namespace {

// Rows run along the second dimension, counted wide: a table may end at the top of the
// 32-bit range.
template <typename Each>
void ForEachRow(const VariantArray& table, Each each) {
  for (std::int64_t row = table.Lower(1); row <= table.Upper(1); ++row) each(static_cast<std::int32_t>(row));
}

}  // namespace

std::int32_t TManagerACParsec::UploadCards(const Variant& in, Variant&, std::int32_t, std::string& error) {
  const auto readRows = [this](const Variant& data, std::vector<RowSender>& rows) {
    const VariantArray& table = TableOf(data);
    std::int32_t code = err::kOk;
    ForEachRow(table, [&](std::int32_t j) {
      std::uint32_t card = 0;
      if (!TryParseUInt32(Cell(table, 0, j).ToText(), card)) code = err::kBadParameters;
      const VariantArray& values = TableOf(Cell(table, 1, j));
      const std::int64_t count = values.Upper(1) - values.Lower(1) + 1;
      const std::uint8_t value1 = count >= 1 ? LowByte(CellOrEmpty(values, 0, 0).ToInt32()) : 0;
      const std::uint8_t value2 = count >= 2 ? LowByte(CellOrEmpty(values, 0, 1).ToInt32()) : 0;
      const std::uint8_t flags = static_cast<std::uint8_t>(0x80 | (Cell(table, 3, j).ToBool() ? 0x04 : 0));
      rows.push_back([this, card, flags, value1, value2](std::uint8_t address) {
        return controller_->SendCard(address, card, flags, value1, value2);
      });
    });
    return code;
  };
  return Upload(in, error, readRows, [this](std::uint8_t a) { return controller_->ClearCards(a); });
}

std::int32_t TManagerACParsec::UploadTimeProfiles(const Variant& in, Variant&, std::int32_t, std::string& error) {
  const auto readRows = [this](const Variant& data, std::vector<RowSender>& rows) {
    const VariantArray& table = TableOf(data);
    ForEachRow(table, [&](std::int32_t j) {
      const std::uint8_t profile = LowByte(ParseInt32Def(Cell(table, 0, j).ToText(), 0));
      std::uint8_t mask = 0x80;
      for (std::int32_t day = 1; day <= 6; ++day)
        if (Cell(table, day, j).ToBool()) mask |= static_cast<std::uint8_t>(1 << day);
      if (Cell(table, 7, j).ToBool()) mask |= 0x01;
      const TDateTime t1 = DateOf(Cell(table, 8, j)), t2 = DateOf(Cell(table, 9, j)),
                      t3 = DateOf(Cell(table, 10, j)), t4 = DateOf(Cell(table, 11, j));
      rows.push_back([this, profile, mask, t1, t2, t3, t4](std::uint8_t address) {
        return controller_->SendTimeProfile(address, profile, mask, t1, t2, t3, t4);
      });
    });
    return err::kOk;
  };
  return Upload(in, error, readRows, [this](std::uint8_t a) { return controller_->ClearTimeProfiles(a); });
}

std::int32_t TManagerACParsec::UploadHolidays(const Variant& in, Variant&, std::int32_t, std::string& error) {
  const auto readRows = [this](const Variant& data, std::vector<RowSender>& rows) {
    const Variant& dates = data.Deref();
    if (dates.Array().DimCount() != 1) throw DriverError("Список праздников должен быть одномерным массивом");
    for (const Variant& element : dates.Array().Elements()) {
      const TDateTime date = DateOf(element.Deref());
      rows.push_back([this, date](std::uint8_t address) { return controller_->SendHoliday(address, date); });
    }
    return err::kOk;
  };
  return Upload(in, error, readRows, [this](std::uint8_t a) { return controller_->ClearHolidays(a); });
}

std::int32_t TManagerACParsec::SetMode(const Variant& in, Variant&, std::int32_t, std::string& error) {
  Variant controllers, modeValue;
  if (!ReadParam(in, 0, controllers) || !ReadParam(in, 1, modeValue)) return err::kBadParameters;
  std::int32_t code = err::kOk;
  std::vector<std::uint8_t> addresses;
  if (!controllers.Deref().IsArray() || !modeValue.Deref().IsOrdinal()) {
    code = err::kBadParameters;
  } else if (!ReadAddresses(controllers, addresses)) {
    code = parsec_err::kBadAddress;
  } else {
    const std::int32_t mode = modeValue.Deref().ToInt32();
    code = OnLine([&] {
      std::int32_t last = err::kOk;
      TFirstFailure firstFailure;
      for (const std::uint8_t address : addresses) {
        last = controller_->SendMode(address, mode);
        firstFailure.Note(last);
      }
      return last == err::kOk ? firstFailure.Code() : last;
    });
  }
  ErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::GetStatus(const Variant& in, Variant& out, std::int32_t, std::string& error) {
  // The input data is the identifier array itself, and so is the answer: no wrapping.
  const Variant& addresses = in.Deref();
  if (!addresses.IsArray()) {
    ErrorText(err::kBadParameters, error);
    return err::kBadParameters;
  }
  const std::int32_t code = OnLine([&] { return controller_->GetStatusTable(addresses, out); });
  ErrorText(code, error);
  return code;
}

std::int32_t TManagerACParsec::SetDateTime(const Variant& in, Variant&, std::int32_t, std::string& error) {
  Variant ignored, when;
  if (!ReadParam(in, 0, ignored) || !ReadParam(in, 1, when)) return err::kBadParameters;
  std::int32_t code = err::kBadParameters;
  if (when.Deref().IsDate() && IsValidDateTime(when.Deref().RawDouble()))
    code = OnLine([&] { return controller_->SendDateTime(when.Deref().ToDate()); });
  ErrorText(code, error);
  return code;
}

}  // namespace nc
