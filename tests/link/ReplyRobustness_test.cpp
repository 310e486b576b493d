// Replies are outside input: whatever bytes an adapter delivers, the decoders neither
// read past them nor report fields that no reply supplied.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "automation/DateTime.h"
#include "support/OneAdapterLine.h"
#include "link/ControllerProtocol.h"

namespace nc {
namespace {

// One NI-01 adapter whose reads deliver, read after read, what the test puts in `reply`.
struct ScriptedLine {
  static std::vector<std::uint8_t> reply;
  static std::size_t position;   // what earlier reads took
  static bool claimTooMuch;      // the read call says it delivered more than asked

  static FT_STATUS NC_FTAPI Read(FT_HANDLE, void* buffer, FT_DWORD size, FT_DWORD* got) {
    const std::size_t n = std::min<std::size_t>(reply.size() - std::min(position, reply.size()), size);
    std::memcpy(buffer, reply.data() + position, n);
    position += n;
    *got = claimTooMuch ? 5000 : static_cast<FT_DWORD>(n);
    return FT_OK;
  }

  static D2xxFunctions Table() { return test::OneAdapterLine(Read); }
};
std::vector<std::uint8_t> ScriptedLine::reply;
std::size_t ScriptedLine::position = 0;
bool ScriptedLine::claimTooMuch = false;

// Start, address, check digits and end byte as a controller would send them.
void Frame(std::vector<std::uint8_t>& bytes, std::uint8_t address) {
  static const char kHex[] = "0123456789ABCDEF";
  bytes[0] = 0x2A;
  bytes[1] = static_cast<std::uint8_t>(address + 0x80);
  std::uint8_t check = 0;
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) check ^= bytes[i];
  bytes[bytes.size() - 3] = static_cast<std::uint8_t>(kHex[check >> 4]);
  bytes[bytes.size() - 2] = static_cast<std::uint8_t>(kHex[check & 15]);
  bytes.back() = 0x40;
}

// Its ticks move 10 ms at every reading: a read that comes back short was the whole
// time-out, as the vendor's library would have waited it.
class FixedNow final : public IClock {
 public:
  TDateTime Now() override { return EncodeDateTime(2013, 6, 15, 12, 0, 0); }
  std::uint32_t TickCount() override { return ticks += 10; }
  std::uint32_t ticks = 0;
};

TEST(ReplyRobustness, RandomRepliesGiveValidEventsOrNone) {
  const D2xxFunctions table = ScriptedLine::Table();
  FixedNow clock;
  T485Protocol protocol(table, clock, [](unsigned) {}, &clock);
  ASSERT_TRUE(protocol.Open());
  std::mt19937 rng(485);
  int events = 0;
  for (int round = 0; round < 20000; ++round) {
    const bool framed = rng() % 3 == 0;
    const std::size_t length = framed ? (rng() % 2 ? 12 : 20) : rng() % 40;
    ScriptedLine::reply.resize(length);
    for (auto& b : ScriptedLine::reply) b = static_cast<std::uint8_t>(rng());
    if (length > 2 && ScriptedLine::reply[2] == 0xA2) ScriptedLine::reply[2] = 0;  // busy has its own tests
    // A third are frames of the right shape with any data, for the decoder to judge.
    if (framed) Frame(ScriptedLine::reply, 3);
    ScriptedLine::position = 0;
    // Now and then a read that claims more than the buffer can hold.
    ScriptedLine::claimTooMuch = rng() % 50 == 0;
    int code = -1;
    std::string card = "unchanged";
    TDateTime when = -1;
    if (protocol.ReadEvent(3, code, card, when)) {
      ++events;
      EXPECT_GE(code, 0);
      EXPECT_LE(code, 127);
      EXPECT_TRUE(card.empty() || card.size() == 8);
      EXPECT_LE(when, clock.Now() + 1.0);
      EXPECT_GT(when, clock.Now() - 367.0);
    } else {
      EXPECT_EQ(code, -1);  // nothing reported without an event
      EXPECT_EQ(card, "unchanged");
    }
    ScriptedLine::position = 0;
    TCtrlStatusBytes status;
    protocol.ReadStatus(3, status);
  }
  EXPECT_GT(events, 0);  // valid-looking replies do get through
}

}  // namespace
}  // namespace nc
