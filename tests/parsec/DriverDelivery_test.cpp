// Every event a controller let go of reaches the host once: announcements of events in
// no buffer are made inside Disable or a new Enable, or written to the event log at
// release; a host that reads a range and then deletes it loses none of the rows stored
// in between.
#include <cstdio>
#include <filesystem>
#include <set>

#include "DriverFixture.h"
#include "automation/ResultCodes.h"
#include "event_store/EventBuffer.h"
#include "services/MessageLoop.h"

namespace nc::test {
namespace {

// Controller identifiers as the host passes them.
Variant IdList(const std::vector<const char*>& ids) {
  VariantArray a = VariantArray::Vector(static_cast<std::int32_t>(ids.size()));
  std::int32_t i = 0;
  for (const char* id : ids) a.At(i++) = Variant(id);
  return Variant(std::move(a));
}

enum class TUnbufferedCause { BufferOff, StoreFailed };
enum class TEnding { Disable, SecondEnable };
struct TDeliveryCase {
  TUnbufferedCause cause;
  TEnding ending;
};

class UnbufferedDelivery : public DriverTest, public ::testing::WithParamInterface<TDeliveryCase> {};

TEST_P(UnbufferedDelivery, WaitingAnnouncementsAreMadeBeforeTheCallReturns) {
  InitAndOpen();
  if (GetParam().cause == TUnbufferedCause::BufferOff) SetSetting("EventRecCount", Variant(0));
  ASSERT_EQ(Enable("1;2"), 0);
  if (GetParam().cause == TUnbufferedCause::StoreFailed) {
    // A folder where the table was: nothing can be stored.
    const std::string table = BufferFolder() + "transact.dbf";
    std::filesystem::remove(table);
    std::filesystem::create_directories(table);
  }
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "000000A1"));
  sim::Line().InjectEvent(2, Event(65, 3, 20, 8, 0, 2, "000000B2"));
  // One pass reads both (with a failed store only the first: polling then waits for the
  // buffer, and the second controller keeps its event); the host's thread has not
  // processed its messages yet.
  ASSERT_TRUE(driver->RunPollPass());
  const bool bufferOff = GetParam().cause == TUnbufferedCause::BufferOff;
  const std::vector<std::string> read =
      bufferOff ? std::vector<std::string>{"000000A1", "000000B2"} : std::vector<std::string>{"000000A1"};
  ASSERT_TRUE(sim::Line().Controller(1).events.empty());
  ASSERT_EQ(sim::Line().Controller(2).events.size(), bufferOff ? 0u : 1u);
  ASSERT_TRUE(Announcements().empty());
  std::vector<std::string> cardsInsideTheCall;
  manager->onCall = [&](const std::string& method) {
    if (method == "DataEvent") cardsInsideTheCall.push_back(manager->calls.back().args[3].Array().At(1).ToText());
  };

  if (GetParam().ending == TEnding::Disable) {
    ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  } else {
    if (!bufferOff) std::filesystem::remove(BufferFolder() + "transact.dbf");  // mended meanwhile
    ASSERT_EQ(Enable("1;2"), 0);
  }

  EXPECT_EQ(cardsInsideTheCall, read);
  // The mailbox's own jobs for them find nothing left: no event twice.
  DeliverPostedJobs();
  std::vector<std::string> data;
  for (const auto& c : Announcements())
    if (c.method == "DataEvent") data.push_back(c.args[3].Array().At(1).ToText());
  EXPECT_EQ(data, read);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnbufferedDelivery,
                         ::testing::Values(TDeliveryCase{TUnbufferedCause::BufferOff, TEnding::Disable},
                                           TDeliveryCase{TUnbufferedCause::BufferOff, TEnding::SecondEnable},
                                           TDeliveryCase{TUnbufferedCause::StoreFailed, TEnding::Disable},
                                           TDeliveryCase{TUnbufferedCause::StoreFailed, TEnding::SecondEnable}));

TEST_F(DriverTest, BufferedEventsAreNotAnnouncedAfterDisable) {
  // Unchanged: the buffer holds them for the host.
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "000000A1"));
  ASSERT_TRUE(driver->RunPollPass());
  ASSERT_EQ(CodeOf("Disable", Variant()), 0);
  DeliverPostedJobs();
  EXPECT_TRUE(Announcements().empty());
  const TEvents kept = BufferRows();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Card, "000000A1");
}

// Lines the driver handed to its event log.
struct LogCapture {
  std::vector<std::string> lines;
  void Attach(TManagerACParsec& driver) {
    driver.SetEventLogWriter([this](const std::vector<std::string>& more) {
      lines.insert(lines.end(), more.begin(), more.end());
    });
  }
  bool AnyHolds(const std::vector<std::string>& parts) const {
    for (const std::string& line : lines) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
};

TEST_F(DriverTest, AtReleaseWaitingAnnouncementsGoToTheEventLog) {
  LogCapture log;
  log.Attach(*driver);
  InitAndOpen();
  SetSetting("EventRecCount", Variant(0));
  ASSERT_EQ(Enable("1;2"), 0);
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "000000A1"));
  sim::Line().InjectEvent(2, Event(45, 3, 21, 9, 30, 5));
  ASSERT_TRUE(driver->RunPollPass());
  // The host lets go of the object without Disable, as releasing the last reference does.
  driver->Finalize();
  driver.reset();
  DeliverPostedJobs();
  EXPECT_TRUE(Announcements().empty()) << "the host is not called while it releases the object";
  EXPECT_TRUE(log.AnyHolds({"контроллер 1", "20.03.2013 08:00:01", "Entrance", "000000A1"}));
  EXPECT_TRUE(log.AnyHolds({"контроллер 2", "21.03.2013 09:30:05", "Discharged"}));
  EXPECT_TRUE(log.AnyHolds({"не передано событий с начала работы: 2"}));
}

TEST_F(DriverTest, AfterCloseUnbufferedEventsGoToTheEventLog) {
  LogCapture log;
  log.Attach(*driver);
  InitAndOpen();
  SetSetting("EventRecCount", Variant(0));
  ASSERT_EQ(Enable("1"), 0);
  ASSERT_TRUE(Procedure("Close", {}).ToBool());
  sim::Line().InjectEvent(1, Event(64, 3, 20, 8, 0, 1, "000000A1"));
  Pass();
  EXPECT_TRUE(Announcements().empty());
  EXPECT_TRUE(log.AnyHolds({"контроллер 1", "Entrance", "000000A1"}));
  EXPECT_EQ(driver->EventsLoggedUndelivered(), 1u);
}

// --- The host's read, then delete ---------------------------------------------------

class ReadThenDelete : public DriverTest {
 protected:
  const TDateTime from = EncodeDateTime(2013, 1, 1);
  const TDateTime to = EncodeDateTime(2013, 12, 31);
  // The cards GetEvents gives for the controllers (all when empty).
  std::vector<std::string> Get(std::vector<const char*> ids = {}) {
    Variant out;
    EXPECT_TRUE(Call("GetEvents", Vec({IdList(ids), Variant::Date(from), Variant::Date(to)}), out));
    std::vector<std::string> cards;
    const VariantArray& t = out.Array().At(0).Array();
    for (std::int32_t j = 0; j <= t.Upper(1); ++j) cards.push_back(t.At(3, j).ToText());
    return cards;
  }
  void Delete(std::vector<const char*> ids = {}) {
    Variant out;
    EXPECT_TRUE(Call("DeleteEvents", Vec({IdList(ids), Variant::Date(from), Variant::Date(to)}), out));
  }
  // What the table holds, read by a store of its own.
  std::multiset<std::string> Kept() {
    std::multiset<std::string> cards;
    for (const TEvent& e : BufferRows()) cards.insert(e.ControllerID + ":" + e.Card);
    return cards;
  }
  void Arrive(int address, int second, const char* card) {
    sim::Line().InjectEvent(address, Event(64, 3, 20, 8, 0, second, card));
    Pass();
  }
};

TEST_F(ReadThenDelete, RowsStoredBetweenTheReadAndTheDeleteStay) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  Arrive(1, 1, "000000A1");
  Arrive(2, 2, "000000B1");
  EXPECT_EQ(Get(), (std::vector<std::string>{"000000A1", "000000B1"}));
  Arrive(1, 3, "000000A2");  // after the read, inside its range
  Delete();
  EXPECT_EQ(Kept(), (std::multiset<std::string>{"1:000000A2"}));
  // Once read, it goes with the next deletion.
  EXPECT_EQ(Get(), (std::vector<std::string>{"000000A2"}));
  Delete();
  EXPECT_TRUE(Kept().empty());
}

TEST_F(ReadThenDelete, PerControllerReadsKeepTheOtherControllersRows) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2"), 0);
  Arrive(1, 1, "000000A1");
  Arrive(2, 2, "000000B1");
  EXPECT_EQ(Get({"1"}), (std::vector<std::string>{"000000A1"}));
  Arrive(2, 3, "000000B2");
  // Deleting all of them takes only what was given.
  Delete();
  EXPECT_EQ(Kept(), (std::multiset<std::string>{"2:000000B1", "2:000000B2"}));
  EXPECT_EQ(Get({"2"}), (std::vector<std::string>{"000000B1", "000000B2"}));
  Delete({"1"});  // another controller's deletion leaves them
  EXPECT_EQ(Kept().size(), 2u);
  Delete({"2"});
  EXPECT_TRUE(Kept().empty());
}

TEST_F(ReadThenDelete, RowsAlikeInEveryFieldAreCountedNotConfused) {
  InitAndOpen();
  ASSERT_EQ(Enable("1"), 0);
  Arrive(1, 1, "000000A1");
  EXPECT_EQ(Get().size(), 1u);
  Arrive(1, 1, "000000A1");  // the same card at the same second again
  Delete();
  EXPECT_EQ(Kept(), (std::multiset<std::string>{"1:000000A1"}));
  EXPECT_EQ(Get().size(), 1u);
  Delete();
  EXPECT_TRUE(Kept().empty());
}

TEST_F(ReadThenDelete, RowsTrimmedByTheCapacityDoNotShieldTheirTwins) {
  InitAndOpen();
  SetSetting("EventRecCount", Variant(2));
  ASSERT_EQ(Enable("1"), 0);
  Arrive(1, 1, "000000A1");
  Arrive(1, 2, "000000A2");
  Arrive(1, 3, "000000A3");  // the first goes, never read
  Arrive(1, 1, "000000A1");  // its twin comes back; the second goes
  EXPECT_EQ(Get(), (std::vector<std::string>{"000000A3", "000000A1"}));
  Delete();
  EXPECT_TRUE(Kept().empty()) << "everything the host was given goes";
}

TEST_F(ReadThenDelete, ManyRoundsThroughPacksLoseNothingAndKeepNothingGiven) {
  InitAndOpen();
  ASSERT_EQ(Enable("1;2;3"), 0);
  // The model: rows stored and not yet given stay; given rows go.
  std::multiset<std::string> stored, given;
  int second = 0;
  for (int round = 0; round < 12; ++round) {
    for (int k = 0; k < 5; ++k) {
      const int address = 1 + (round + k) % 3;
      char card[9];
      std::snprintf(card, sizeof card, "%08X", round * 10 + k);
      Arrive(address, second++ % 60, card);
      stored.insert(std::to_string(address) + ":" + card);
    }
    // A read of one controller or of all, then more rows, then a deletion of all.
    std::vector<const char*> ids;
    if (round % 2 == 1) ids = {round % 4 == 1 ? "1" : "2"};
    Variant out;
    ASSERT_TRUE(Call("GetEvents", Vec({IdList(ids), Variant::Date(from), Variant::Date(to)}), out));
    const VariantArray& t = out.Array().At(0).Array();
    for (std::int32_t j = 0; j <= t.Upper(1); ++j) given.insert(t.At(0, j).ToText() + ":" + t.At(3, j).ToText());
    Arrive(3, second++ % 60, "0000FFFF");
    stored.insert("3:0000FFFF");
    Delete();
    for (const std::string& g : given) stored.erase(stored.find(g));
    given.clear();
    ASSERT_EQ(Kept(), stored) << "round " << round;
  }
}

}  // namespace
}  // namespace nc::test
