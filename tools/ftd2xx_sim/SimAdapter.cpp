// The adapter's side of the D2XX calls: devices listed and opened, their EEPROM, the
// line settings, and reads and writes. In timing mode the bytes take the wire's time at
// 9600 baud and reach the host at the adapter's latency tick or its event character.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "SimLine.h"

namespace nc::sim {

// A handle is the Port's own address and the key of ports_; an unknown or closed handle gives
// null.
SimLine::Port* SimLine::FindPort(FT_HANDLE handle) {
  auto it = ports_.find(handle);
  return it == ports_.end() ? nullptr : it->second.get();
}

// Caller holds mutex_. The checks run in this order: null handle, index out of range, a device
// marked unopenable, then a device already held by another port.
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
  // Only the device count is supported; any other list mode is refused.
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
  // The serial is read as a NUL-terminated string and matched exactly; the first device with it is
  // opened.
  const std::string serial(static_cast<const char*>(arg));
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].serial == serial) return OpenDevice(i, handle);
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimLine::Close(FT_HANDLE handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.close;
  // erase returns 1 for a known handle and 0 otherwise.
  return ports_.erase(handle) ? FT_OK : FT_INVALID_HANDLE;
}

// Without timing a byte shows at its arrival time. With timing it waits for the next multiple of
// the latency tick: 16 ms latency and arrival at 20 ms gives 32 ms, while arrival at exactly 32 ms
// stays 32 ms. An event character arriving at or after this byte brings it forward to that
// character's arrival.
std::int64_t SimLine::VisibleAtNs(const Port& port, std::size_t i) const {
  const RxByte& byte = port.rx[i];
  if (!timing_) return byte.arrivalNs;
  const std::int64_t tick = static_cast<std::int64_t>(port.adapter.latencyMs) * 1000000;
  std::int64_t visible = (byte.arrivalNs + tick - 1) / tick * tick;
  if (port.adapter.eventCharOn) {
    // The search starts at this byte, so an event character that came before it cannot flush it.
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

// Wakes up to earlyWakeNs_ before until: with earlyWakeNs_ 2 ms, now 0 and until 10 ms it wakes at
// 8 ms; with until 2 ms the half-wait limit gives 1 ms.
std::int64_t SimLine::EarlyWake(std::int64_t now, std::int64_t until) const {
  // Never more than half the wait early, so that a caller reading again gets on.
  return until - std::min(earlyWakeNs_, (until - now) / 2);
}

// Waits at most once, in whichever of the two paths applies, then copies the visible prefix of the
// input and returns FT_OK even when fewer bytes than asked came in. The mutex is released while
// sleeping so Write, Close and others can run, and the port is looked up again afterwards.
FT_STATUS SimLine::Read(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* read) {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  ++calls_.read;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (buffer == nullptr || read == nullptr) return FT_INVALID_PARAMETER;
  *read = 0;
  if (adapterFailing_) return FT_IO_ERROR;
  SimClock& clock = Clock();
  std::int64_t now = clock.NowNs();
  if (timing_ && toRead > 0 && VisibleCount(*port, now) < toRead) {
    // The call returns when the bytes asked for are there or the time-out has passed;
    // a time-out of 0 waits only for bytes already on their way.
    const std::int64_t complete =
        port->rx.size() >= toRead ? VisibleAtNs(*port, toRead - 1) : INT64_MAX;
    const std::uint32_t timeout = port->settings.readTimeout;
    std::int64_t until = complete;
    // With no time-out and too few bytes queued, until stays INT64_MAX and the call returns at
    // once with what is visible.
    if (timeout != 0) until = std::min(until, now + static_cast<std::int64_t>(timeout) * 1000000);
    if (until != INT64_MAX) {
      const std::int64_t wake = EarlyWake(now, until);
      lock.unlock();
      clock.SleepUntilNs(wake);
      lock.lock();
      port = FindPort(handle);
      if (port == nullptr) return FT_INVALID_HANDLE;  // closed meanwhile
      now = clock.NowNs();
    }
  }
  // Also covers late answers, whose bytes are queued but not yet visible; with a time-out of 0
  // nothing is waited for.
  if (!timing_ && toRead > 0 && VisibleCount(*port, now) < toRead && port->settings.readTimeout != 0) {
    // Without timing the answers are in at once (a late one at its time), but a read
    // that cannot be satisfied still takes its time-out on the line's clock, as the
    // vendor's library does.
    std::int64_t until = now + static_cast<std::int64_t>(port->settings.readTimeout) * 1000000;
    // If enough bytes are queued, the wait ends when the last one asked for becomes visible, even
    // before the time-out.
    if (port->rx.size() >= toRead) until = std::min(until, VisibleAtNs(*port, toRead - 1));
    const std::int64_t wake = EarlyWake(now, until);
    lock.unlock();
    clock.SleepUntilNs(wake);
    lock.lock();
    port = FindPort(handle);
    if (port == nullptr) return FT_INVALID_HANDLE;
    now = clock.NowNs();
  }
  // Can be less than toRead, including 0; a short read is reported through *read, not as an error.
  const std::size_t n = std::min<std::size_t>(toRead, VisibleCount(*port, now));
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < n; ++i) out[i] = port->rx[i].value;
  // Only the bytes handed over are removed; later ones stay queued for the next read.
  port->rx.erase(port->rx.begin(), port->rx.begin() + static_cast<std::ptrdiff_t>(n));
  *read = static_cast<FT_DWORD>(n);
  return FT_OK;
}

// Logs the frame, asks the controllers for an answer at once, and queues the answer's bytes on the
// port with the times they will become visible. The wire is modelled as busy until wireFreeNs, so
// back-to-back writes are sent one after another.
FT_STATUS SimLine::Write(FT_HANDLE handle, void* buffer, FT_DWORD toWrite, FT_DWORD* written) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.write;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  // A null buffer is allowed only with a length of zero.
  if ((buffer == nullptr && toWrite) || written == nullptr) return FT_INVALID_PARAMETER;
  if (adapterFailing_) return FT_IO_ERROR;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const Bytes frame(p, p + toWrite);
  LogFrame(frame);
  *written = toWrite;
  // The call returns once the adapter has the bytes; the wire takes its time after.
  const std::int64_t now = Clock().NowNs();
  // A frame starts when both the call is made and the previous frame has left: with the wire free
  // at 5 ms and a write at 3 ms, sending starts at 5 ms.
  const std::int64_t sent = std::max(now, port->wireFreeNs) + WireNs(static_cast<std::int64_t>(frame.size()));
  port->wireFreeNs = sent;
  Bytes answer = Answer(frame);
  std::int64_t start = sent + kTurnRoundNs;
  // Without timing an answer is there at once, unless it is late.
  std::int64_t lateNs = 0;
  // Only frames with an address byte and a command can be matched to a controller; its extra delay
  // applies to every answer, and lateReplies is used up only by answers that carry bytes.
  if (frame.size() > 2 && frame[1] >= kAddressBase) {
    auto it = controllers_.find(frame[1] - kAddressBase);
    if (it != controllers_.end()) {
      lateNs = static_cast<std::int64_t>(it->second.extraDelayMs) * 1000000;
      if (!answer.empty() && it->second.lateReplies > 0) {
        --it->second.lateReplies;
        lateNs += static_cast<std::int64_t>(it->second.lateReplyMs) * 1000000;
      }
      start += lateNs;
      // A read-event answer longer than a bare frame carries an event; the time its last byte
      // arrives is kept on the controller.
      if (frame[2] == command::kReadEvent && answer.size() > kBareFrameSize)
        it->second.lastEventArrivedNs = start + WireNs(static_cast<std::int64_t>(answer.size()));
    }
  }
  // The hook sees every non-empty answer to an addressed frame and can hold it back further
  // through heldNs.
  if (replyHook_ && !answer.empty() && frame.size() > 2 && frame[1] >= kAddressBase) {
    std::int64_t heldNs = 0;
    replyHook_(frame[1] - kAddressBase, frame[2], answer, heldNs);
    lateNs += heldNs;
    start += heldNs;
  }
  // What the host has not read stays in the input, as the vendor's library keeps it.
  // A late answer may come in among a later one's bytes: the input is in arrival order.
  for (std::size_t i = 0; i < answer.size(); ++i) {
    // With timing, byte i arrives when i+1 bytes of the answer have crossed the wire after start.
    // Without timing it arrives at 0, so at once, or at now plus the delay when the answer is
    // late.
    const RxByte byte{answer[i], timing_ ? start + WireNs(static_cast<std::int64_t>(i) + 1) : (lateNs > 0 ? now + lateNs : 0)};
    // upper_bound keeps the input sorted by arrival, and bytes with equal times stay in the order
    // they were added, so one answer's bytes keep their order.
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
  if (adapterFailing_) return FT_IO_ERROR;
  if (waiting == nullptr) return FT_INVALID_PARAMETER;
  *waiting = static_cast<FT_DWORD>(VisibleCount(*port, Clock().NowNs()));
  return FT_OK;
}

FT_STATUS SimLine::Purge(FT_HANDLE handle, FT_DWORD mask) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.purge;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (adapterFailing_) return FT_IO_ERROR;
  // The purge drops bytes by arrival time, not visibility, so a byte that has arrived but waits
  // for the latency tick is dropped too; later arrivals survive.
  if ((mask & FT_PURGE_RX) != 0) {
    // What is still on the wire arrives after the purge.
    const std::int64_t now = Clock().NowNs();
    while (!port->rx.empty() && port->rx.front().arrivalNs <= now) port->rx.pop_front();
  }
  return FT_OK;
}

FT_STATUS SimLine::SetLatencyTimer(FT_HANDLE handle, FT_UCHAR milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_.latency;
  Port* port = FindPort(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  // A latency below 2 ms is refused and the old value kept.
  if (milliseconds < 2) return FT_INVALID_PARAMETER;
  port->adapter.latencyMs = milliseconds;
  return FT_OK;
}

// Only the event character and whether it is on are kept; the error character is ignored.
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
  // The baud rate is only stored here.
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

// Fills the caller's EEPROM structure from the device behind the handle; the structure's two
// signatures must hold 0 and 0xFFFFFFFF or the call is refused.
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
    // Copies at most size-1 characters and always terminates: a 70-character description in a
    // 64-byte field keeps 63 characters. A null target field is skipped.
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

// Every written frame and its time are kept in memory; when a log path is set the frame is also
// appended to it as a hex line, opening the file for each frame. A file that cannot be opened is
// passed over.
void SimLine::LogFrame(const Bytes& frame) {
  frames_.push_back(frame);
  frameTimes_.push_back(Clock().NowNs());
  if (logPath_.empty()) return;
  if (std::FILE* f = std::fopen(logPath_.c_str(), "ab")) {
    const std::string line = HexLine(frame) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace nc::sim
