// The line through a USB adapter: the NI-01 adapters the D2XX library lists, and the
// link over an open one that the protocol talks through by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/LineLink.h"
#include "link/ftd2xx.h"

namespace nc {

// One USB adapter as its EEPROM describes it.
struct TInterfaceDescriptor {
  std::uint16_t ProductId = 0;
  std::string SerialNumber;  // raw EEPROM bytes, used to open the adapter
  std::string Description;   // UTF-8
  FT_HANDLE Handle = nullptr;
  bool Opened = false;
};

// Adapter identification, from the EEPROM rather than the USB descriptors.
constexpr std::uint16_t kNi01VendorId = 0x0403;
constexpr std::uint16_t kNi01ProductId = 0xE37D;

// Result codes of the list operations.
constexpr int kAdapterAlreadyOpen = 10001;
constexpr int kAdapterOpenFailed = 10002;
constexpr int kAdapterNoEntry = 10003;

// The adapter's latency tick the link asks for: small replies reach the host sooner.
constexpr std::uint8_t kAdapterLatencyMs = 2;

// The NI-01 adapters found; entry 0 is the one the protocol talks through.
class TInterfList {
 public:
  explicit TInterfList(const D2xxFunctions& d2xx = D2xx()) : d2xx_(d2xx) {}
  ~TInterfList();
  TInterfList(const TInterfList&) = delete;
  TInterfList& operator=(const TInterfList&) = delete;

  // Closes and drops every entry, then lists the NI-01 adapters; the number added.
  int Refresh();
  int OpenAdapter(int index);
  int CloseAdapter(int index);
  void CloseAll();
  void Clear();

  int Count() const { return static_cast<int>(entries_.size()); }
  // Description + " (111)".
  const std::string& Text(int index) const { return entries_.at(index).text; }
  TInterfaceDescriptor* Descriptor(int index) const;
  // For callers that build the list themselves (an entry may carry no descriptor).
  void Add(const std::string& text, std::unique_ptr<TInterfaceDescriptor> descriptor);

 private:
  struct Entry {
    std::string text;
    std::unique_ptr<TInterfaceDescriptor> object;
  };
  const D2xxFunctions& d2xx_;
  std::vector<Entry> entries_;
};

// The line through an adapter the list has opened; the adapter must outlive the link.
class TAdapterLink final : public ILineLink {
 public:
  TAdapterLink(const D2xxFunctions& d2xx, TInterfaceDescriptor& adapter);

  bool Write(const Bytes& frame) override;
  bool TakeWaitingInput(Bytes& into) override;
  bool Read(std::size_t count, std::uint32_t timeoutMs, Bytes& into) override;
  bool ReadWaiting(std::size_t count, Bytes& into) override;
  // The next reply's time-out is the whole deadline again.
  void ReplyDone() override;

 private:
  const D2xxFunctions& d2xx_;
  TInterfaceDescriptor& adapter_;
  std::uint32_t readTimeoutMs_;  // as the adapter has it now
};

}  // namespace nc
