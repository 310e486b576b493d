// A simulated RS-485 line behind FTDI devices: NI-01 adapters and other FTDI devices
// on the USB side, NC-5000 controllers by address on the line. It answers the D2XX
// calls the driver binds; the shared library exports them, and tests in the same
// process drive it through Line() and LineFunctions(). In timing mode it keeps the
// vendor library's time: bytes on the wire at 9600 baud, the controller's turn-round,
// the adapter's latency tick and event character, reads that wait for the bytes asked
// for or the read time-out. Its clock can be replaced, so that tests check those times
// exactly without waiting.
//
// SimLine.cpp holds the line's state and the process-wide line, Scenario.cpp the scenario
// words, SimAdapter.cpp the D2XX calls and their timing, SimControllers.cpp the answers,
// SimFrames.h the frame bytes as the simulator names them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimFrames.h"
#include "link/ftd2xx.h"

namespace nc::sim {

// Time of the simulated line in nanoseconds. The real one sleeps; a test's one jumps.
class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual std::int64_t NowNs() = 0;
  virtual void SleepUntilNs(std::int64_t when) = 0;
};
SimClock& RealSimClock();

// A clock that stands still until someone waits on it: waiting moves it on at once.
class ManualSimClock final : public SimClock {
 public:
  std::int64_t NowNs() override { return now; }
  void SleepUntilNs(std::int64_t when) override {
    if (when > now) now = when;
  }
  // A test reads it while the driver's worker waits on it.
  std::atomic<std::int64_t> now{0};
};

// Wire figures: 10 bit times a byte at 9600 baud (8N1), the controller's turn-round,
// the adapter's latency tick as it leaves the factory.
constexpr std::int64_t kBitsPerByte = 10;
constexpr std::int64_t kBaud = 9600;
constexpr std::int64_t kTurnRoundNs = 1000000;
constexpr unsigned kDefaultLatencyMs = 16;
// Wire time of that many bytes, in nanoseconds.
constexpr std::int64_t WireNs(std::int64_t bytes) { return bytes * kBitsPerByte * 1000000000 / kBaud; }

struct SimEvent {
  int code = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::string card;  // 8 characters, or empty for an event without card
};

struct SimController {
  std::deque<SimEvent> events;
  std::uint16_t status = 0;
  Bytes config = Bytes(12, 0x80);  // delivered as three 8-digit parts after 0xEF
  int busyAnswers = 0;             // the next answers are busy (0xA2)
  bool silent = false;             // never answers
  unsigned extraDelayMs = 0;       // answers this much later than the turn-round (by the line's
                                   // clock, in fast mode too)
  int lateReplies = 0;             // the next answers come lateReplyMs later still
  unsigned lateReplyMs = 0;
  std::int64_t lastEventArrivedNs = 0;  // when the last byte of its last event reached the adapter
  std::deque<Bytes> scripted;      // answers sent verbatim instead of the normal one
  // What the controller has been told.
  std::map<std::uint32_t, Bytes> cards;  // card -> the three attribute bytes
  std::vector<Bytes> timeProfiles;       // data of each 0x85
  std::vector<std::pair<int, int>> holidays;  // month, day
  int mode = -1;
  Bytes clock;  // data of the last 0xC2
  int resets = 0;
};

struct SimDevice {
  std::uint16_t vendorId = 0x0403;
  std::uint16_t productId = 0xE37D;
  std::string serial;
  std::string description;
  std::string manufacturer = "Parsec";
  bool failOpen = false;  // FT_Open and FT_OpenEx refuse it
};

struct PortSettings {
  std::uint32_t baud = 0;
  int wordLength = -1, stopBits = -1, parity = -1, flow = -1;
  std::uint32_t readTimeout = 0, writeTimeout = 0;
};

struct CallCounts {
  int listDevices = 0, open = 0, openEx = 0, close = 0, read = 0, write = 0, eeRead = 0;
  int purge = 0, queueStatus = 0, latency = 0, chars = 0;
};

// What the adapter was told beyond the line settings.
struct AdapterSettings {
  unsigned latencyMs = kDefaultLatencyMs;
  bool eventCharOn = false;
  std::uint8_t eventChar = 0;
};

constexpr char kNi01Description[] = "Parsec Network Interface NI-01 (USB)";

class SimLine {
 public:
  SimLine() = default;

  // Empty line: no devices, no controllers, no frames, counters zero.
  void Reset();
  // One NI-01 adapter "SIM00001", controllers 1 to 5 with empty queues.
  void LoadDefault();
  // Replaces everything by the scenario; false with a message on a bad line.
  bool LoadScenario(const std::string& text, std::string& error);
  bool LoadScenarioFile(const std::string& path, std::string& error);
  // Reads NC5000_SIM, NC5000_SIM_LOG and NC5000_SIM_TIMING.
  void ConfigureFromEnvironment();

  void AddAdapter(const std::string& serial, const std::string& description = kNi01Description);
  void AddDevice(const SimDevice& device);
  SimController& Controller(int address);  // created when missing
  bool HasController(int address) const;
  void RemoveController(int address);
  void InjectEvent(int address, const SimEvent& event);

  std::vector<Bytes> Frames() const;
  // When each of them was written, on the line's clock.
  std::vector<std::int64_t> FrameTimes() const;
  void ClearFrames();
  void SetLogFile(const std::string& path);
  void SetTiming(bool on);
  // Null: the real clock.
  void SetClock(SimClock* clock);
  SimClock& Clock() const;
  // A faulty timer, for tests: in timing mode FT_Read wakes this much before it should
  // and returns what it sees then (a timer under another system's emulation has done so).
  void SetEarlyWake(std::int64_t ns);

  // Sees every answer a controller gives before it goes on the wire: may change its
  // bytes (a reply cut short or damaged on the way) or hold it back by lateNs on the
  // line's clock. The controller has acted on the frame either way.
  using ReplyHook = std::function<void(int address, std::uint8_t command, Bytes& answer, std::int64_t& lateNs)>;
  void SetReplyHook(ReplyHook hook);
  // While failing, the adapter's reads, writes and queue calls answer FT_IO_ERROR (a
  // USB adapter that drops off the bus for a moment) and the input is lost.
  void SetAdapterFailing(bool failing);

  CallCounts Calls() const;
  int OpenPorts() const;
  // Settings of the open port of the device with that serial; default when not open.
  PortSettings SettingsOf(const std::string& serial) const;
  AdapterSettings AdapterSettingsOf(const std::string& serial) const;

  // The D2XX calls (SimAdapter.cpp).
  FT_STATUS ListDevices(void* arg1, void* arg2, FT_DWORD flags);
  FT_STATUS Open(int device, FT_HANDLE* handle);
  FT_STATUS OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle);
  FT_STATUS Close(FT_HANDLE handle);
  FT_STATUS Read(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* read);
  FT_STATUS Write(FT_HANDLE handle, void* buffer, FT_DWORD toWrite, FT_DWORD* written);
  FT_STATUS SetBaudRate(FT_HANDLE handle, FT_DWORD baud);
  FT_STATUS SetDataCharacteristics(FT_HANDLE handle, FT_UCHAR bits, FT_UCHAR stop, FT_UCHAR parity);
  FT_STATUS SetFlowControl(FT_HANDLE handle, FT_WORD flow, FT_UCHAR xon, FT_UCHAR xoff);
  FT_STATUS SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs);
  FT_STATUS EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data);
  // The four the driver uses when the library has them.
  FT_STATUS GetQueueStatus(FT_HANDLE handle, FT_DWORD* waiting);
  FT_STATUS Purge(FT_HANDLE handle, FT_DWORD mask);
  FT_STATUS SetLatencyTimer(FT_HANDLE handle, FT_UCHAR milliseconds);
  FT_STATUS SetChars(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventOn, FT_UCHAR errorChar,
                     FT_UCHAR errorOn);

 private:
  // A byte of a reply and the moment its stop bit ends at the adapter.
  struct RxByte {
    std::uint8_t value;
    std::int64_t arrivalNs;
  };
  struct Port {
    std::size_t device;
    std::deque<RxByte> rx;  // unread bytes stay until read or purged
    std::int64_t wireFreeNs = 0;
    PortSettings settings;
    AdapterSettings adapter;
  };
  // The adapter's side (SimAdapter.cpp).
  Port* FindPort(FT_HANDLE handle);
  // When byte i of the input reaches the host: at the latency tick after its arrival,
  // or sooner when an event character at or after it has arrived.
  std::int64_t VisibleAtNs(const Port& port, std::size_t i) const;
  std::size_t VisibleCount(const Port& port, std::int64_t now) const;
  // When a read that should wake at `until` does wake (SetEarlyWake).
  std::int64_t EarlyWake(std::int64_t now, std::int64_t until) const;
  FT_STATUS OpenDevice(std::size_t index, FT_HANDLE* handle);
  void LogFrame(const Bytes& frame);
  // The controllers' side (SimControllers.cpp): the answer to one frame, empty for silence.
  Bytes Answer(const Bytes& frame);
  Bytes Perform(int address, SimController& c, std::uint8_t command, const Bytes& data);

  mutable std::recursive_mutex mutex_;
  SimClock* clock_ = nullptr;
  std::vector<SimDevice> devices_;
  std::map<int, SimController> controllers_;
  std::map<FT_HANDLE, std::unique_ptr<Port>> ports_;
  std::vector<Bytes> frames_;
  std::vector<std::int64_t> frameTimes_;
  std::string logPath_;
  bool timing_ = false;
  std::int64_t earlyWakeNs_ = 0;
  ReplyHook replyHook_;
  bool adapterFailing_ = false;
  CallCounts calls_;
};

// The process-wide line behind the D2XX entry points; configured from the environment
// on first use.
SimLine& Line();
// A D2XX table whose entries drive Line(), for tests that stand the simulator in
// place of the library.
const D2xxFunctions& LineFunctions();

}  // namespace nc::sim
