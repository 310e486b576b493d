// The line's state as tests shape and read it, its clock, and the process-wide line
// behind the D2XX entry points.
#include "SimLine.h"

#include <chrono>
#include <thread>

namespace nc::sim {

// Empties the line's contents and counters, including the early-wake offset. The log path, timing
// mode, clock, reply hook and failing flag keep what they were set to. Clearing ports_ destroys
// every Port, so a handle handed out before no longer names one.
void SimLine::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  devices_.clear();
  controllers_.clear();
  ports_.clear();
  frames_.clear();
  frameTimes_.clear();
  calls_ = CallCounts{};
  earlyWakeNs_ = 0;
}

// Built on SimDevice's defaults for vendor, product and manufacturer; only the serial and the
// description are set here.
void SimLine::AddAdapter(const std::string& serial, const std::string& description) {
  SimDevice d;
  d.serial = serial;
  d.description = description;
  AddDevice(d);
}

// Appended at the back, so a device's position in devices_ stays fixed until Reset; a Port's
// device field holds that position, as SettingsOf reads it.
void SimLine::AddDevice(const SimDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  devices_.push_back(device);
}

// std::map::operator[] creates a default controller for an unknown address. The returned reference
// stays valid after the lock is released, until RemoveController or Reset erases that entry.
SimController& SimLine::Controller(int address) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return controllers_[address];
}

// Uses count, so asking does not create a controller the way Controller does.
bool SimLine::HasController(int address) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return controllers_.count(address) != 0;
}

void SimLine::RemoveController(int address) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  controllers_.erase(address);
}

// Creates the controller when it is missing and queues the event at the back, so injected events
// keep the order they were given in.
void SimLine::InjectEvent(int address, const SimEvent& event) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  controllers_[address].events.push_back(event);
}

// Returns a copy, which the caller can read while the driver goes on writing frames.
std::vector<Bytes> SimLine::Frames() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return frames_;
}

std::vector<std::int64_t> SimLine::FrameTimes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return frameTimes_;
}

// Both vectors are cleared together so that FrameTimes()[i] still belongs to Frames()[i].
void SimLine::ClearFrames() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  frames_.clear();
  frameTimes_.clear();
}

void SimLine::SetLogFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  logPath_ = path;
}

void SimLine::SetEarlyWake(std::int64_t ns) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  earlyWakeNs_ = ns;
}

void SimLine::SetReplyHook(ReplyHook hook) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  replyHook_ = std::move(hook);
}

// Input is dropped only when failing is switched on; switching it off brings nothing back.
void SimLine::SetAdapterFailing(bool failing) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  adapterFailing_ = failing;
  if (failing)
    for (auto& [handle, port] : ports_) port->rx.clear();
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

// Scans the open ports for the first one whose device has this serial. When none is open it
// returns a default PortSettings: baud 0, the other line fields -1 and the time-outs 0.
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

// Only the pointer is kept, so the clock must stay alive while the line can use it; null goes back
// to RealSimClock.
void SimLine::SetClock(SimClock* clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  clock_ = clock;
}

SimClock& SimLine::Clock() const { return clock_ ? *clock_ : RealSimClock(); }

// A single Steady instance serves the whole process and is built on the first call.
SimClock& RealSimClock() {
  class Steady final : public SimClock {
   public:
    std::int64_t NowNs() override {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
    // The vendor's library never returns before its time-out: a system sleep that comes
    // back early (Windows counts in whole milliseconds, and Wine's may wake a little
    // before) is slept again, rounded up to the next millisecond.
    void SleepUntilNs(std::int64_t when) override {
      // Loops until the steady clock reaches when, so a sleep that returns early is slept again.
      for (std::int64_t now = NowNs(); now < when; now = NowNs()) {
        // The remaining time is rounded up to whole milliseconds. With 1,500,000 ns left,
        // (1,500,000 + 999,999) / 1,000,000 gives 2 ms; with 1 ns left it gives 1 ms. The loop
        // therefore never spins on a zero sleep.
        const std::int64_t wholeMs = (when - now + 999999) / 1000000;
        std::this_thread::sleep_for(std::chrono::milliseconds(wholeMs));
      }
    }
  };
  static Steady clock;
  return clock;
}

// ---- the process-wide line --------------------------------------------------------

SimLine& Line() {
  // As a function-local static, the line is created and configured from the environment exactly
  // once, on the first call from any thread.
  static SimLine* line = [] {
    auto* l = new SimLine();  // lives as long as the process: D2XX calls may come late
    l->ConfigureFromEnvironment();
    return l;
  }();
  return *line;
}

namespace {
// Plain functions with the D2XX calling convention, so they fit the table's pointers; each one
// resolves Line() at call time.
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
  // Filled once, on the first call, and shared by every caller after that.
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
