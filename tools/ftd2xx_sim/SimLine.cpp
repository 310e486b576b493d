#include "SimLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <cstdint>
#include <sstream>
#include <thread>

namespace nc::sim {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int FromBcd(std::uint8_t b) { return ((b & 0x7F) >> 4) * 10 + (b & 0x0F); }

bool ParseInt(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const auto first = rest.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : rest.substr(first);
}

void NowParts(SimEvent& e) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  e.month = tm.tm_mon + 1;
  e.day = tm.tm_mday;
  e.hour = tm.tm_hour;
  e.minute = tm.tm_min;
  e.second = tm.tm_sec;
}

}  // namespace

Bytes MakeFrame(int address, std::uint8_t command, const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + 6);
  f.push_back(0x2A);
  f.push_back(static_cast<std::uint8_t>((address + 0x80) & 0xFF));
  f.push_back(command);
  for (auto b : data) f.push_back(b);
  std::uint8_t x = 0;
  for (auto b : f) x ^= b;
  f.push_back(static_cast<std::uint8_t>(kHexDigits[x >> 4]));
  f.push_back(static_cast<std::uint8_t>(kHexDigits[x & 15]));
  f.push_back(0x40);
  return f;
}

std::uint8_t Bcd(int value) {
  return static_cast<std::uint8_t>(0x80 | ((value / 10 % 8) << 4) | (value % 10));
}

std::string HexLine(const Bytes& bytes) {
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) line += ' ';
    line += kHexDigits[bytes[i] >> 4];
    line += kHexDigits[bytes[i] & 15];
  }
  return line;
}

bool ParseHexBytes(const std::string& text, Bytes& out) {
  out.clear();
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexValue(digits[i]), lo = HexValue(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

// ---- set-up ---------------------------------------------------------------------

void SimLine::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  devices_.clear();
  controllers_.clear();
  ports_.clear();
  frames_.clear();
  calls_ = CallCounts{};
}

void SimLine::LoadDefault() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset();
  AddAdapter("SIM00001");
  for (int a = 1; a <= 5; ++a) Controller(a);
}

bool SimLine::LoadScenario(const std::string& text, std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    long address = -1;
    auto readAddress = [&]() {
      std::string a;
      return (in >> a) && ParseInt(a, address) && address >= 0 && address <= 126;
    };
    if (word == "adapter") {
      std::string serial;
      if (!(in >> serial)) return fail("adapter needs a serial number");
      const std::string description = Rest(in);
      AddAdapter(serial, description.empty() ? kNi01Description : description);
    } else if (word == "device") {
      std::string vid, pid, serial;
      if (!(in >> vid >> pid >> serial)) return fail("device needs VID PID SERIAL");
      SimDevice d;
      d.vendorId = static_cast<std::uint16_t>(std::strtoul(vid.c_str(), nullptr, 16));
      d.productId = static_cast<std::uint16_t>(std::strtoul(pid.c_str(), nullptr, 16));
      d.serial = serial;
      d.description = Rest(in);
      d.manufacturer = "FTDI";
      AddDevice(d);
    } else if (word == "unopenable") {
      std::string serial;
      if (!(in >> serial)) return fail("unopenable needs a serial number");
      bool found = false;
      for (auto& d : devices_)
        if (d.serial == serial) d.failOpen = found = true;
      if (!found) return fail("no device " + serial);
    } else if (word == "controller") {
      if (!readAddress()) return fail("controller needs an address 0..126");
      Controller(static_cast<int>(address));
    } else if (word == "status") {
      std::string w;
      if (!readAddress() || !(in >> w)) return fail("status needs ADDR WORD");
      Controller(static_cast<int>(address)).status =
          static_cast<std::uint16_t>(std::strtoul(w.c_str(), nullptr, 16));
    } else if (word == "event") {
      std::string code, date, time, card;
      if (!readAddress() || !(in >> code >> date >> time)) return fail("event needs ADDR CODE MM-DD hh:mm:ss [CARD]");
      in >> card;
      SimEvent e;
      long c = 0;
      if (!ParseInt(code, c) || c < 0 || c > 127) return fail("bad event code");
      e.code = static_cast<int>(c);
      if (std::sscanf(date.c_str(), "%d-%d", &e.month, &e.day) != 2 ||
          std::sscanf(time.c_str(), "%d:%d:%d", &e.hour, &e.minute, &e.second) != 3)
        return fail("bad event date or time");
      if (!card.empty() && card.size() != 8) return fail("a card is 8 characters");
      e.card = card;
      Controller(static_cast<int>(address)).events.push_back(e);
    } else if (word == "config") {
      Bytes bytes;
      if (!readAddress() || !ParseHexBytes(Rest(in), bytes) || bytes.size() != 12)
        return fail("config needs ADDR and 12 bytes in hex");
      Controller(static_cast<int>(address)).config = bytes;
    } else if (word == "busy") {
      long count = 0;
      std::string n;
      if (!readAddress() || !(in >> n) || !ParseInt(n, count) || count < 0) return fail("busy needs ADDR COUNT");
      Controller(static_cast<int>(address)).busyAnswers = static_cast<int>(count);
    } else if (word == "late") {
      long ms = 0;
      std::string n;
      if (!readAddress() || !(in >> n) || !ParseInt(n, ms) || ms < 0) return fail("late needs ADDR MS");
      Controller(static_cast<int>(address)).extraDelayMs = static_cast<unsigned>(ms);
    } else if (word == "silent") {
      if (!readAddress()) return fail("silent needs an address");
      Controller(static_cast<int>(address)).silent = true;
    } else if (word == "reply") {
      Bytes bytes;
      if (!readAddress() || !ParseHexBytes(Rest(in), bytes) || bytes.empty())
        return fail("reply needs ADDR and hex bytes");
      Controller(static_cast<int>(address)).scripted.push_back(bytes);
    } else if (word == "timing") {
      std::string v;
      in >> v;
      if (v != "on" && v != "off") return fail("timing is on or off");
      timing_ = v == "on";
    } else {
      return fail("unknown word " + word);
    }
  }
  return true;
}

bool SimLine::LoadScenarioFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return LoadScenario(text.str(), error);
}

void SimLine::ConfigureFromEnvironment() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const char* scenario = std::getenv("NC5000_SIM");
  if (scenario != nullptr && *scenario) {
    std::string error;
    if (!LoadScenarioFile(scenario, error)) {
      std::fprintf(stderr, "ftd2xx simulator: %s: %s\n", scenario, error.c_str());
      Reset();  // a broken scenario shows no devices rather than a wrong line
    }
  } else {
    LoadDefault();
  }
  if (const char* log = std::getenv("NC5000_SIM_LOG"); log && *log) logPath_ = log;
  if (const char* t = std::getenv("NC5000_SIM_TIMING"); t && *t && std::strcmp(t, "0") != 0)
    timing_ = true;
}

void SimLine::AddAdapter(const std::string& serial, const std::string& description) {
  SimDevice d;
  d.serial = serial;
  d.description = description;
  AddDevice(d);
}

void SimLine::AddDevice(const SimDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  devices_.push_back(device);
}

SimController& SimLine::Controller(int address) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return controllers_[address];
}

bool SimLine::HasController(int address) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return controllers_.count(address) != 0;
}

void SimLine::RemoveController(int address) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  controllers_.erase(address);
}

void SimLine::InjectEvent(int address, const SimEvent& event) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  controllers_[address].events.push_back(event);
}

std::vector<Bytes> SimLine::Frames() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return frames_;
}

void SimLine::ClearFrames() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  frames_.clear();
}

void SimLine::SetLogFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  logPath_ = path;
}

void SimLine::SetTiming(bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  timing_ = on;
}

CallCounts SimLine::Calls() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return calls_;
}

int SimLine::OpenPorts() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<int>(ports_.size());
}

PortSettings SimLine::SettingsOf(const std::string& serial) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& [handle, port] : ports_)
    if (devices_[port->device].serial == serial) return port->settings;
  return {};
}

AdapterSettings SimLine::AdapterSettingsOf(const std::string& serial) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& [handle, port] : ports_)
    if (devices_[port->device].serial == serial) return port->adapter;
  return {};
}

void SimLine::SetClock(SimClock* clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  clock_ = clock;
}

SimClock& SimLine::Clock() const { return clock_ ? *clock_ : RealSimClock(); }

SimClock& RealSimClock() {
  class Steady final : public SimClock {
   public:
    std::int64_t NowNs() override {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
    void SleepUntilNs(std::int64_t when) override {
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(when)));
    }
  };
  static Steady clock;
  return clock;
}

// ---- D2XX -----------------------------------------------------------------------

SimLine::Port* SimLine::FindPort(FT_HANDLE handle) {
  auto it = ports_.find(handle);
  return it == ports_.end() ? nullptr : it->second.get();
}

FT_STATUS SimLine::OpenDevice(std::size_t index, FT_HANDLE* handle) {
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  if (index >= devices_.size()) return FT_DEVICE_NOT_FOUND;
  if (devices_[index].failOpen) return FT_DEVICE_NOT_OPENED;
  for (const auto& [h, port] : ports_)
    if (port->device == index) return FT_DEVICE_NOT_OPENED;  // one user at a time
  auto port = std::make_unique<Port>();
  port->device = index;
  FT_HANDLE h = port.get();
  ports_[h] = std::move(port);
  *handle = h;
  return FT_OK;
}

FT_STATUS SimLine::ListDevices(void* arg1, void*, FT_DWORD flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.listDevices;
  if (flags != FT_LIST_NUMBER_ONLY || arg1 == nullptr) return FT_INVALID_PARAMETER;
  *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(devices_.size());
  return FT_OK;
}

FT_STATUS SimLine::Open(int device, FT_HANDLE* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.open;
  if (device < 0) return FT_DEVICE_NOT_FOUND;
  return OpenDevice(static_cast<std::size_t>(device), handle);
}

FT_STATUS SimLine::OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.openEx;
  if (arg == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
  const std::string serial(static_cast<const char*>(arg));
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].serial == serial) return OpenDevice(i, handle);
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimLine::Close(FT_HANDLE handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.close;
  return ports_.erase(handle) ? FT_OK : FT_INVALID_HANDLE;
}

std::int64_t SimLine::VisibleAtNs(const Port& port, std::size_t i) const {
  const RxByte& byte = port.rx[i];
  if (!timing_) return byte.arrivalNs;
  const std::int64_t tick = static_cast<std::int64_t>(port.adapter.latencyMs) * 1000000;
  std::int64_t visible = (byte.arrivalNs + tick - 1) / tick * tick;
  if (port.adapter.eventCharOn) {
    for (std::size_t j = i; j < port.rx.size(); ++j) {
      if (port.rx[j].value == port.adapter.eventChar) {
        visible = std::min(visible, port.rx[j].arrivalNs);
        break;
      }
    }
  }
  return visible;
}

std::size_t SimLine::VisibleCount(const Port& port, std::int64_t now) const {
  // Bytes reach the host in order, so the visible ones are a prefix.
  std::size_t n = 0;
  while (n < port.rx.size() && VisibleAtNs(port, n) <= now) ++n;
  return n;
}

FT_STATUS SimLine::Read(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* read) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  ++calls_.read;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (buffer == nullptr || read == nullptr) return FT_INVALID_PARAMETER;
  *read = 0;
  SimClock& clock = Clock();
  std::int64_t now = clock.NowNs();
  if (timing_ && toRead > 0 && VisibleCount(*port, now) < toRead) {
    // The call returns when the bytes asked for are there or the time-out has passed;
    // a time-out of 0 waits only for bytes already on their way.
    const std::int64_t complete =
        port->rx.size() >= toRead ? VisibleAtNs(*port, toRead - 1) : INT64_MAX;
    const std::uint32_t timeout = port->settings.readTimeout;
    std::int64_t until = complete;
    if (timeout != 0) until = std::min(until, now + static_cast<std::int64_t>(timeout) * 1000000);
    if (until != INT64_MAX) {
      lock.unlock();
      clock.SleepUntilNs(until);
      lock.lock();
      port = FindPort(handle);
      if (port == nullptr) return FT_INVALID_HANDLE;  // closed meanwhile
      now = clock.NowNs();
    }
  }
  const std::size_t n = std::min<std::size_t>(toRead, VisibleCount(*port, now));
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < n; ++i) out[i] = port->rx[i].value;
  port->rx.erase(port->rx.begin(), port->rx.begin() + static_cast<std::ptrdiff_t>(n));
  *read = static_cast<FT_DWORD>(n);
  return FT_OK;
}

FT_STATUS SimLine::Write(FT_HANDLE handle, void* buffer, FT_DWORD toWrite, FT_DWORD* written) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.write;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if ((buffer == nullptr && toWrite) || written == nullptr) return FT_INVALID_PARAMETER;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const Bytes frame(p, p + toWrite);
  LogFrame(frame);
  *written = toWrite;
  // The call returns once the adapter has the bytes; the wire takes its time after.
  const std::int64_t now = Clock().NowNs();
  const std::int64_t sent = std::max(now, port->wireFreeNs) + WireNs(static_cast<std::int64_t>(frame.size()));
  port->wireFreeNs = sent;
  const Bytes answer = Answer(frame);
  std::int64_t start = sent + kTurnRoundNs;
  if (frame.size() > 2 && frame[1] >= 0x80) {
    auto it = controllers_.find(frame[1] - 0x80);
    if (it != controllers_.end()) {
      start += static_cast<std::int64_t>(it->second.extraDelayMs) * 1000000;
      if (frame[2] == 0xA1 && answer.size() > 6)
        it->second.lastEventArrivedNs = start + WireNs(static_cast<std::int64_t>(answer.size()));
    }
  }
  // What the host has not read stays in the input, as the vendor's library keeps it.
  // A late answer may come in among a later one's bytes: the input is in arrival order.
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const RxByte byte{answer[i], timing_ ? start + WireNs(static_cast<std::int64_t>(i) + 1) : 0};
    auto at = std::upper_bound(port->rx.begin(), port->rx.end(), byte.arrivalNs,
                               [](std::int64_t t, const RxByte& b) { return t < b.arrivalNs; });
    port->rx.insert(at, byte);
  }
  return FT_OK;
}

FT_STATUS SimLine::GetQueueStatus(FT_HANDLE handle, FT_DWORD* waiting) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.queueStatus;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (waiting == nullptr) return FT_INVALID_PARAMETER;
  *waiting = static_cast<FT_DWORD>(VisibleCount(*port, Clock().NowNs()));
  return FT_OK;
}

FT_STATUS SimLine::Purge(FT_HANDLE handle, FT_DWORD mask) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.purge;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if ((mask & FT_PURGE_RX) != 0) {
    // What is still on the wire arrives after the purge.
    const std::int64_t now = Clock().NowNs();
    while (!port->rx.empty() && (!timing_ || port->rx.front().arrivalNs <= now)) port->rx.pop_front();
  }
  return FT_OK;
}

FT_STATUS SimLine::SetLatencyTimer(FT_HANDLE handle, FT_UCHAR milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.latency;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (milliseconds < 2) return FT_INVALID_PARAMETER;
  port->adapter.latencyMs = milliseconds;
  return FT_OK;
}

FT_STATUS SimLine::SetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventOn, FT_UCHAR, FT_UCHAR) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.chars;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->adapter.eventChar = eventChar;
  port->adapter.eventCharOn = eventOn != 0;
  return FT_OK;
}

FT_STATUS SimLine::SetBaudRate(FT_HANDLE handle, FT_DWORD baud) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->settings.baud = baud;
  return FT_OK;
}

FT_STATUS SimLine::SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR bits, FT_UCHAR stop,
                                          FT_UCHAR parity) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->settings.wordLength = bits;
  port->settings.stopBits = stop;
  port->settings.parity = parity;
  return FT_OK;
}

FT_STATUS SimLine::SetFlowControl(FT_HANDLE handle, FT_WORD flow, FT_UCHAR, FT_UCHAR) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->settings.flow = flow;
  return FT_OK;
}

FT_STATUS SimLine::SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->settings.readTimeout = readMs;
  port->settings.writeTimeout = writeMs;
  return FT_OK;
}

FT_STATUS SimLine::EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.eeRead;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (data == nullptr || data->Signature1 != 0 || data->Signature2 != 0xFFFFFFFFu)
    return FT_INVALID_PARAMETER;
  const SimDevice& d = devices_[port->device];
  data->VendorId = d.vendorId;
  data->ProductId = d.productId;
  auto put = [](char* target, std::size_t size, const std::string& text) {
    if (target == nullptr) return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
  };
  put(data->Manufacturer, kEeManufacturerSize, d.manufacturer);
  put(data->ManufacturerId, kEeManufacturerIdSize, "PA");
  put(data->Description, kEeDescriptionSize, d.description);
  put(data->SerialNumber, kEeSerialNumberSize, d.serial);
  return FT_OK;
}

void SimLine::LogFrame(const Bytes& frame) {
  frames_.push_back(frame);
  if (logPath_.empty()) return;
  if (std::FILE* f = std::fopen(logPath_.c_str(), "ab")) {
    const std::string line = HexLine(frame) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// ---- the controllers ------------------------------------------------------------

Bytes SimLine::Answer(const Bytes& frame) {
  // A frame the controllers cannot read goes unanswered, as on the wire.
  if (frame.size() < 6 || frame.front() != 0x2A || frame.back() != 0x40 || frame[1] < 0x80)
    return {};
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 3 < frame.size(); ++i) x ^= frame[i];
  if (frame[frame.size() - 3] != kHexDigits[x >> 4] || frame[frame.size() - 2] != kHexDigits[x & 15])
    return {};
  const int address = frame[1] - 0x80;
  const std::uint8_t command = frame[2];
  const Bytes data(frame.begin() + 3, frame.end() - 3);
  if (address == 127) {
    for (auto& [a, c] : controllers_) Perform(a, c, command, data);
    return {};
  }
  auto it = controllers_.find(address);
  if (it == controllers_.end()) return {};
  SimController& c = it->second;
  if (c.silent) return {};
  if (c.busyAnswers > 0) {
    --c.busyAnswers;
    return MakeFrame(address, 0xA2, {});
  }
  if (!c.scripted.empty()) {
    Bytes answer = c.scripted.front();
    c.scripted.pop_front();
    return answer;
  }
  return Perform(address, c, command, data);
}

Bytes SimLine::Perform(int address, SimController& c, std::uint8_t command, const Bytes& data) {
  const Bytes ack = MakeFrame(address, command, {});
  switch (command) {
    case 0x6A:
      c.cards.clear();
      ++c.resets;
      return ack;
    case 0x6C:
      c.holidays.clear();
      ++c.resets;
      return ack;
    case 0x6D:
      c.timeProfiles.clear();
      ++c.resets;
      return ack;
    case 0x83: {
      if (data.size() != 11) return {};
      std::uint32_t card = 0;
      for (int i = 0; i < 8; ++i) {
        const int v = HexValue(static_cast<char>(data[static_cast<std::size_t>(i)]));
        if (v < 0) return {};
        card = card * 16 + static_cast<std::uint32_t>(v);
      }
      c.cards[card] = Bytes(data.begin() + 8, data.end());
      return ack;
    }
    case 0x84:
      for (std::size_t i = 0; i < data.size() && i < c.config.size(); ++i) c.config[i] = data[i];
      return ack;
    case 0x85:
      c.timeProfiles.push_back(data);
      return ack;
    case 0x86:
      if (data.size() != 2) return {};
      c.holidays.emplace_back(FromBcd(data[0]), FromBcd(data[1]));
      return ack;
    case 0xA0:
      return MakeFrame(address, 0xA0,
                       {static_cast<std::uint8_t>(c.status >> 8), static_cast<std::uint8_t>(c.status & 0xFF)});
    case 0xA1: {
      if (c.events.empty()) return ack;
      const SimEvent e = c.events.front();
      c.events.pop_front();
      Bytes d{Bcd(e.second), static_cast<std::uint8_t>(e.code | 0x80), Bcd(e.month), Bcd(e.day),
              Bcd(e.hour), Bcd(e.minute)};
      d.insert(d.end(), e.card.begin(), e.card.end());
      return MakeFrame(address, 0xA1, d);
    }
    case 0xC2:
      if (data.size() != 8) return {};
      c.clock = data;
      return ack;
    case 0xE2: case 0xE3: case 0xE4: case 0xE5: case 0xE6: case 0xE7: {
      static const int kModes[] = {4, 5, 2, 3, 0, 1};
      c.mode = kModes[command - 0xE2];
      return ack;
    }
    case 0xEF: {
      // The configuration comes back as three events whose card fields carry it.
      for (int part = 0; part < 3; ++part) {
        SimEvent e;
        NowParts(e);
        e.code = 0x5A + part;
        e.card = HexLine(Bytes(c.config.begin() + part * 4, c.config.begin() + part * 4 + 4));
        e.card.erase(std::remove(e.card.begin(), e.card.end(), ' '), e.card.end());
        c.events.push_back(e);
      }
      return ack;
    }
    default:
      return {};
  }
}

// ---- the process-wide line --------------------------------------------------------

SimLine& Line() {
  static SimLine* line = [] {
    auto* l = new SimLine();  // lives as long as the process: D2XX calls may come late
    l->ConfigureFromEnvironment();
    return l;
  }();
  return *line;
}

namespace {
FT_STATUS NC_FTAPI ThunkListDevices(void* a, void* b, FT_DWORD f) { return Line().ListDevices(a, b, f); }
FT_STATUS NC_FTAPI ThunkOpen(int d, FT_HANDLE* h) { return Line().Open(d, h); }
FT_STATUS NC_FTAPI ThunkOpenEx(void* a, FT_DWORD f, FT_HANDLE* h) { return Line().OpenEx(a, f, h); }
FT_STATUS NC_FTAPI ThunkClose(FT_HANDLE h) { return Line().Close(h); }
FT_STATUS NC_FTAPI ThunkRead(FT_HANDLE h, void* b, FT_DWORD n, FT_DWORD* r) { return Line().Read(h, b, n, r); }
FT_STATUS NC_FTAPI ThunkWrite(FT_HANDLE h, void* b, FT_DWORD n, FT_DWORD* w) { return Line().Write(h, b, n, w); }
FT_STATUS NC_FTAPI ThunkSetBaudRate(FT_HANDLE h, FT_DWORD b) { return Line().SetBaudRate(h, b); }
FT_STATUS NC_FTAPI ThunkSetData(FT_HANDLE h, FT_UCHAR w, FT_UCHAR s, FT_UCHAR p) {
  return Line().SetDataCharacteristics(h, w, s, p);
}
FT_STATUS NC_FTAPI ThunkSetFlow(FT_HANDLE h, FT_WORD f, FT_UCHAR x, FT_UCHAR y) {
  return Line().SetFlowControl(h, f, x, y);
}
FT_STATUS NC_FTAPI ThunkSetTimeouts(FT_HANDLE h, FT_DWORD r, FT_DWORD w) { return Line().SetTimeouts(h, r, w); }
FT_STATUS NC_FTAPI ThunkEeRead(FT_HANDLE h, FT_PROGRAM_DATA* d) { return Line().EE_Read(h, d); }
FT_STATUS NC_FTAPI ThunkQueueStatus(FT_HANDLE h, FT_DWORD* n) { return Line().GetQueueStatus(h, n); }
FT_STATUS NC_FTAPI ThunkPurge(FT_HANDLE h, FT_DWORD m) { return Line().Purge(h, m); }
FT_STATUS NC_FTAPI ThunkLatency(FT_HANDLE h, FT_UCHAR ms) { return Line().SetLatencyTimer(h, ms); }
FT_STATUS NC_FTAPI ThunkChars(FT_HANDLE h, FT_UCHAR e, FT_UCHAR eo, FT_UCHAR r, FT_UCHAR ro) {
  return Line().SetChars(h, e, eo, r, ro);
}
}  // namespace

const D2xxFunctions& LineFunctions() {
  static const D2xxFunctions table = [] {
    D2xxFunctions t;
    t.ListDevices = ThunkListDevices;
    t.Open = ThunkOpen;
    t.OpenEx = ThunkOpenEx;
    t.Close = ThunkClose;
    t.Read = ThunkRead;
    t.Write = ThunkWrite;
    t.SetBaudRate = ThunkSetBaudRate;
    t.SetDataCharacteristics = ThunkSetData;
    t.SetFlowControl = ThunkSetFlow;
    t.SetTimeouts = ThunkSetTimeouts;
    t.EE_Read = ThunkEeRead;
    t.GetQueueStatus = ThunkQueueStatus;
    t.Purge = ThunkPurge;
    t.SetLatencyTimer = ThunkLatency;
    t.SetChars = ThunkChars;
    return t;
  }();
  return table;
}

}  // namespace nc::sim
