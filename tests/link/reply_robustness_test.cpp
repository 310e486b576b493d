// Replies are outside input: whatever bytes an adapter delivers, the decoders neither
// read past them nor report fields that no reply supplied.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "automation/uDateTime.h"
#include "support/OneAdapterLine.h"
#include "link/u485Protocol.h"

namespace nc {
namespace {

// One NI-01 adapter whose reads deliver what the test puts in `reply`.
struct ScriptedLine {
  static std::vector<std::uint8_t> reply;
  static FT_DWORD claimedCount;  // what the read call says it delivered

  static FT_STATUS NC_FTAPI Read(FT_HANDLE, void* buffer, FT_DWORD size, FT_DWORD* got) {
    const std::size_t n = std::min<std::size_t>(reply.size(), size);
    std::memcpy(buffer, reply.data(), n);
    *got = claimedCount;
    return FT_OK;
  }

  static D2xxFunctions Table() { return test::OneAdapterLine(Read); }
};
std::vector<std::uint8_t> ScriptedLine::reply;
FT_DWORD ScriptedLine::claimedCount = 0;

class FixedNow final : public IClock {
 public:
  TDateTime Now() override { return EncodeDateTime(2013, 6, 15, 12, 0, 0); }
  std::uint32_t TickCount() override { return 0; }
};

TEST(ReplyRobustness, RandomRepliesGiveValidEventsOrNone) {
  const D2xxFunctions table = ScriptedLine::Table();
  FixedNow clock;
  T485Protocol protocol(table, clock, [](unsigned) {});
  ASSERT_TRUE(protocol.Open());
  std::mt19937 rng(485);
  int events = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = rng() % 3 == 0 ? (rng() % 2 ? 12 : 20) : rng() % 40;
    ScriptedLine::reply.resize(length);
    for (auto& b : ScriptedLine::reply) b = static_cast<std::uint8_t>(rng());
    if (length > 2 && ScriptedLine::reply[2] == 0xA2) ScriptedLine::reply[2] = 0;  // busy has its own tests
    // Now and then a read that claims more than the buffer can hold.
    ScriptedLine::claimedCount = rng() % 50 == 0 ? 5000 : static_cast<FT_DWORD>(length);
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
    TCtrlStatusBytes status;
    protocol.ReadStatus(3, status);
  }
  EXPECT_GT(events, 0);  // valid-looking replies do get through
}

}  // namespace
}  // namespace nc
