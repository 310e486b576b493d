#include "link/UsbLink.h"

#include <algorithm>
#include <cstring>

#include "automation/TextConversion.h"
#include "link/Frame.h"

namespace nc {

// ---- adapter list ---------------------------------------------------------------

TInterfList::~TInterfList() { CloseAll(); }

TInterfaceDescriptor* TInterfList::Descriptor(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].object.get();
}

void TInterfList::Add(const std::string& text, std::unique_ptr<TInterfaceDescriptor> descriptor) {
  entries_.push_back({text, std::move(descriptor)});
}

void TInterfList::Clear() {
  CloseAll();
  entries_.clear();
}

int TInterfList::Refresh() {
  Clear();
  if (!d2xx_.ListDevices || !d2xx_.Open || !d2xx_.EE_Read || !d2xx_.Close) return 0;
  FT_DWORD count = 0;
  if (d2xx_.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return 0;
  int added = 0;
  for (FT_DWORD i = 0; i < count; ++i) {
    FT_HANDLE handle = nullptr;
    if (d2xx_.Open(static_cast<int>(i), &handle) != FT_OK) continue;
    try {
      char manufacturer[kEeManufacturerSize] = {};
      char manufacturerId[kEeManufacturerIdSize] = {};
      char description[kEeDescriptionSize] = {};
      char serial[kEeSerialNumberSize] = {};
      FT_PROGRAM_DATA data{};
      data.Signature1 = 0;
      data.Signature2 = 0xFFFFFFFFu;
      data.Version = 2;
      data.Manufacturer = manufacturer;
      data.ManufacturerId = manufacturerId;
      data.Description = description;
      data.SerialNumber = serial;
      if (d2xx_.EE_Read(handle, &data) == FT_OK && data.VendorId == kNi01VendorId &&
          data.ProductId == kNi01ProductId) {
        // The library may fill a buffer to its end: never read past it.
        auto descriptor = std::make_unique<TInterfaceDescriptor>();
        descriptor->ProductId = data.ProductId;
        descriptor->SerialNumber.assign(serial, strnlen(serial, sizeof serial));
        descriptor->Description =
            Cp1251ToUtf8(std::string(description, strnlen(description, sizeof description)));
        const std::string text = descriptor->Description + " (111)";
        Add(text, std::move(descriptor));
        ++added;
      }
    } catch (...) {
      // A device that cannot tell what it is does not make the list.
    }
    try {
      d2xx_.Close(handle);
    } catch (...) {
    }
  }
  return added;
}

int TInterfList::OpenAdapter(int index) {
  TInterfaceDescriptor* d = Descriptor(index);
  if (d == nullptr) return kAdapterNoEntry;
  if (d->Opened) return kAdapterAlreadyOpen;
  FT_HANDLE handle = nullptr;
  std::string serial = d->SerialNumber;
  if (!d2xx_.OpenEx || d2xx_.OpenEx(&serial[0], FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
    d->Handle = nullptr;
    return kAdapterOpenFailed;
  }
  // Errors of the line settings are not examined.
  if (d2xx_.SetBaudRate) d2xx_.SetBaudRate(handle, 9600);
  if (d2xx_.SetDataCharacteristics)
    d2xx_.SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
  if (d2xx_.SetFlowControl) d2xx_.SetFlowControl(handle, FT_FLOW_NONE, 0, 0);
  if (d2xx_.SetTimeouts) d2xx_.SetTimeouts(handle, kReplyDeadlineMs, kReplyDeadlineMs);
  // Where the library offers them: a short latency tick, and the frame's end byte as the
  // event character, so that a reply reaches the host as soon as it is whole.
  if (d2xx_.SetLatencyTimer) d2xx_.SetLatencyTimer(handle, kAdapterLatencyMs);
  if (d2xx_.SetChars) d2xx_.SetChars(handle, kFrameEnd, 1, 0, 0);
  d->Handle = handle;
  d->Opened = true;
  return 0;
}

int TInterfList::CloseAdapter(int index) {
  TInterfaceDescriptor* d = Descriptor(index);
  if (d == nullptr) return kAdapterNoEntry;
  if (d->Opened && d2xx_.Close) {
    try {
      d2xx_.Close(d->Handle);
    } catch (...) {
    }
  }
  d->Handle = nullptr;
  d->Opened = false;
  return 0;
}

void TInterfList::CloseAll() {
  for (int i = 0; i < Count(); ++i) CloseAdapter(i);
}

// ---- the adapter as the way to the line -------------------------------------------

TAdapterLink::TAdapterLink(const D2xxFunctions& d2xx, TInterfaceDescriptor& adapter)
    : d2xx_(d2xx), adapter_(adapter), readTimeoutMs_(kReplyDeadlineMs) {}

bool TAdapterLink::Write(const Bytes& frame) {
  if (!adapter_.Opened || !d2xx_.Write) return false;
  Bytes copy = frame;
  FT_DWORD written = 0;
  return d2xx_.Write(adapter_.Handle, copy.data(), static_cast<FT_DWORD>(copy.size()), &written) == FT_OK;
}

bool TAdapterLink::TakeWaitingInput(Bytes& into) {
  if (!adapter_.Opened) return false;
  // What the adapter says is there is read (at once: it is there), so that an earlier
  // frame's late reply among it is not lost; the purge then clears what came meanwhile.
  FT_DWORD waiting = 0;
  if (d2xx_.GetQueueStatus && d2xx_.GetQueueStatus(adapter_.Handle, &waiting) == FT_OK) {
    std::size_t left = std::min<std::size_t>(waiting, kDrainLimitBytes);
    while (left > 0) {
      const std::size_t before = into.size();
      if (!Read(std::min<std::size_t>(left, kReplyBufferSize), readTimeoutMs_, into) || into.size() == before) break;
      left -= std::min(left, into.size() - before);
    }
  }
  if (d2xx_.Purge) d2xx_.Purge(adapter_.Handle, FT_PURGE_RX);
  // Noise on the wire is cleared by the purge; it is no reason to give the line up.
  return true;
}

bool TAdapterLink::Read(std::size_t count, std::uint32_t timeoutMs, Bytes& into) {
  if (!adapter_.Opened || !d2xx_.Read) return false;
  if (timeoutMs != readTimeoutMs_ && d2xx_.SetTimeouts &&
      d2xx_.SetTimeouts(adapter_.Handle, timeoutMs, kReplyDeadlineMs) == FT_OK)
    readTimeoutMs_ = timeoutMs;
  Bytes buffer(std::max<std::size_t>(count, 1), 0);
  FT_DWORD got = 0;
  if (d2xx_.Read(adapter_.Handle, buffer.data(), static_cast<FT_DWORD>(count), &got) != FT_OK) return false;
  // A library that claims more than it was asked for is believed no further.
  got = std::min<FT_DWORD>(got, static_cast<FT_DWORD>(count));
  into.insert(into.end(), buffer.begin(), buffer.begin() + got);
  return true;
}

bool TAdapterLink::ReadWaiting(std::size_t count, Bytes& into) {
  if (!adapter_.Opened || !d2xx_.GetQueueStatus) return false;
  FT_DWORD waiting = 0;
  if (d2xx_.GetQueueStatus(adapter_.Handle, &waiting) != FT_OK) return false;
  if (waiting == 0) return true;
  // Bytes the adapter holds already: the read returns at once.
  return Read(std::min<std::size_t>(count, waiting), readTimeoutMs_, into);
}

void TAdapterLink::ReplyDone() {
  if (readTimeoutMs_ != kReplyDeadlineMs && adapter_.Opened && d2xx_.SetTimeouts &&
      d2xx_.SetTimeouts(adapter_.Handle, kReplyDeadlineMs, kReplyDeadlineMs) == FT_OK)
    readTimeoutMs_ = kReplyDeadlineMs;
}

}  // namespace nc
