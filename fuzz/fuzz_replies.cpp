// Controller replies: a fake D2XX table hands the decoders whatever bytes the input
// holds, one read at a time, while one protocol operation of the input's choice runs.
#include <cstring>

#include "FuzzInput.h"
#include "automation/DateTime.h"
#include "support/OneAdapterLine.h"
#include "link/ControllerProtocol.h"

using namespace nc;  // the D2XX types

namespace {

nc::fuzz::TInput* gInput = nullptr;

// Each read delivers the next piece of the input: a length byte, then that many bytes
// (fewer when the input ends, none at all once it has).
FT_STATUS NC_FTAPI Read(FT_HANDLE, void* buffer, FT_DWORD size, FT_DWORD* got) {
  const std::vector<std::uint8_t> piece = gInput->Bytes(std::min<std::size_t>(gInput->Byte(), size));
  if (!piece.empty()) std::memcpy(buffer, piece.data(), piece.size());
  *got = static_cast<FT_DWORD>(piece.size());
  return FT_OK;
}
nc::D2xxFunctions Table() { return nc::test::OneAdapterLine(Read); }

// Time moves on at every reading, so that every wait for a reply ends.
class SteppingClock final : public nc::IClock {
 public:
  nc::TDateTime Now() override { return nc::EncodeDateTime(2013, 6, 15, 12, 0, 0); }
  std::uint32_t TickCount() override { return ticks_ += 25; }

 private:
  std::uint32_t ticks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nc::fuzz::TInput in(data, size);
  gInput = &in;
  static const nc::D2xxFunctions table = Table();
  SteppingClock clock;
  nc::T485Protocol line(table, clock, [](unsigned) {});
  if (!line.Open()) return 0;
  const std::uint8_t op = in.Byte();
  const std::uint8_t address = in.Byte() & 0x7F;
  const nc::TDateTime when = nc::EncodeDateTime(2013, 3, 24, 14, 5, 9);
  switch (op % 12) {
    case 0: line.ResetCards(address); break;
    case 1: line.ResetHolidays(address); break;
    case 2: line.ResetTimeProfiles(address); break;
    case 3: line.UploadCard(address, 0x12345678u, 1, 2, 3); break;
    case 4: line.WriteConfiguration(address, std::string(12, '\x11')); break;
    case 5: line.UploadTimeProfile(address, 1, 0x7F, when, when, when, when); break;
    case 6: line.UploadHoliday(address, when); break;
    case 7: {
      nc::TCtrlStatusBytes status;
      line.ReadStatus(address, status);
      break;
    }
    case 8: {
      int code = 0;
      std::string card;
      nc::TDateTime time = 0;
      if (line.ReadEvent(address, code, card, time)) {
        // An event read must be one the rest of the driver can take.
        if (code < 0 || code > 127 || (card.size() != 0 && card.size() != 8)) __builtin_trap();
        nc::DecodeDateTime(time);
      }
      break;
    }
    case 9: line.SetDateTime(address, when); break;
    case 10: line.SetMode(address, in.Byte()); break;
    default: line.RequestConfiguration(address); break;
  }
  gInput = nullptr;
  return 0;
}
