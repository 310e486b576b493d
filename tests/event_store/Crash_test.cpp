// Crash testing of the event buffer. A fixed workload (appends to a full table,
// removals, a pack, an index rebuild) is stopped at every single write in turn, the
// stopping write cut in half or not written at all; separately a child process running
// stores, removals and packs is killed at random points. After each stop the buffer is
// opened again as the driver opens it, and then: every event whose store returned (and
// that nothing removed since) is there exactly once, no event twice, nothing but the
// operation in progress undone, the table and both index tags consistent by CheckTable
// and by the XBase modules (a reader this team did not write), and the next store works.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "XBaseState.h"
#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/FileSys.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"
#include "support/FaultyFile.h"

namespace nc {
namespace {

using test::ExpectIndexMatchesRows;
using test::ReadByXBase;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::XBaseState;

// Event n: controller n % 3 + 1, n minutes after the start, so that n can be read back
// from the time alone.
TEvent Ev(int n) {
  TEvent e;
  e.ControllerID = std::to_string(n % 3 + 1);
  e.EventTime = EncodeDateTime(2013, 1, 1) + n / 1440.0;
  e.EventCode = 64;
  e.Card = n % 2 ? "0000ABCD" : "";
  return e;
}

std::string TimeOf(int n) { return EventTimeText(Ev(n).EventTime); }

// Event numbers of the live rows in file order; -1 for a row that is no event of ours.
std::vector<int> Live(const XBaseState& s) {
  std::vector<int> out;
  for (const XBaseState::Row& r : s.rows) {
    if (r.deleted) continue;
    // n from the minutes since the start, then the whole row must be event n's.
    TDateTime t = 0;
    int n = -1;
    if (TryEventTimeFromText(r.time, t)) n = static_cast<int>(std::lround((t - EncodeDateTime(2013, 1, 1)) * 1440));
    out.push_back(n >= 0 && TimeOf(n) == r.time && Ev(n).ControllerID == r.id ? n : -1);
  }
  return out;
}

// What the operations must have left: `kept` are there, exactly once and in order;
// nothing outside `allowed` is.
void ExpectEvents(const std::vector<int>& live, const std::set<int>& kept, const std::set<int>& allowed) {
  std::set<int> seen;
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_GE(live[i], 0) << "a row that is no event stored";
    EXPECT_TRUE(seen.insert(live[i]).second) << "event " << live[i] << " twice";
    EXPECT_TRUE(allowed.count(live[i]) != 0) << "event " << live[i] << " should be gone";
    if (i > 0) {
      EXPECT_LT(live[i - 1], live[i]) << "out of order";
    }
  }
  for (int n : kept) EXPECT_TRUE(seen.count(n) != 0) << "event " << n << " lost";
}

// Opens the buffer again as the driver does, then checks it through both readers and
// stores one more event.
void RestartAndCheck(TTransactBase& store, const std::set<int>& kept, const std::set<int>& allowed, int next) {
  const XBaseState before = ReadByXBase(store);
  ASSERT_TRUE(before.complete);
  ExpectEvents(Live(before), kept, allowed);
  store.PrepareTable();
  const XBaseState after = ReadByXBase(store);
  ASSERT_TRUE(after.complete);
  EXPECT_TRUE(after.index);
  ExpectEvents(Live(after), kept, allowed);
  ExpectIndexMatchesRows(after);
  std::vector<std::string> lines;
  EXPECT_TRUE(CheckTable(store, lines)) << ::testing::PrintToString(lines);
  store.StoreEvent(Ev(next));
  std::vector<int> live = Live(ReadByXBase(store));
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.back(), next);
}

// The workload: each step changes the buffer; the model is the list of live events.
constexpr int kCapacity = 6;

struct Step {
  const char* what;
  std::function<void(TTransactBase&)> run;
  std::function<void(std::vector<int>&)> model;
};

void StoreInModel(std::vector<int>& live, int n) {
  live.push_back(n);
  while (live.size() > std::size_t(kCapacity)) live.erase(live.begin());
}

void RemoveFromModel(std::vector<int>& live, int n) { live.erase(std::remove(live.begin(), live.end(), n), live.end()); }

std::vector<Step> Workload(std::unique_ptr<TOsFile>& holder) {
  auto store = [](int n) {
    return Step{"store", [n](TTransactBase& s) { s.StoreEvent(Ev(n)); },
                [n](std::vector<int>& live) { StoreInModel(live, n); }};
  };
  auto remove = [](int n) {
    return Step{"remove", [n](TTransactBase& s) { s.RemoveEvents({}, Ev(n).EventTime, Ev(n).EventTime); },
                [n](std::vector<int>& live) { RemoveFromModel(live, n); }};
  };
  std::vector<Step> steps = {store(8), store(9)};  // appends to a full table
  // A removal while another user has the table open: marks only.
  steps.push_back({"hold", [&holder](TTransactBase& s) {
                     holder = std::make_unique<TOsFile>();
                     std::string error;
                     holder->Open(s.TableFileName(), false, error);
                     holder->TryLock(TLockSlot::Use, false);
                   },
                   [](std::vector<int>&) {}});
  steps.push_back(remove(5));
  steps.push_back(store(10));
  steps.push_back({"release", [&holder](TTransactBase&) { holder.reset(); }, [](std::vector<int>&) {}});
  steps.push_back(remove(7));  // marks, then packs
  steps.push_back(store(11));
  // The index lost: the next store rebuilds it.
  steps.push_back({"drop index", [](TTransactBase& s) { std::filesystem::remove(s.IndexFileName()); },
                   [](std::vector<int>&) {}});
  steps.push_back(store(12));
  steps.push_back({"prepare (pack)", [](TTransactBase& s) { s.PrepareTable(); }, [](std::vector<int>&) {}});
  steps.push_back(store(13));
  return steps;
}

// Counts the failed checks, so that the stops survived can be told.
struct FailureCounter : ::testing::EmptyTestEventListener {
  int count = 0;
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (r.failed()) ++count;
  }
};

TEST(Crash, AStopAtEveryWriteOfTheWorkloadLosesNothingButTheOperationInProgress) {
  auto* counter = new FailureCounter;
  ::testing::UnitTest::GetInstance()->listeners().Append(counter);
  struct Release {
    FailureCounter* c;
    ~Release() { delete ::testing::UnitTest::GetInstance()->listeners().Release(c); }
  } release{counter};
  FailureCounter& failures = *counter;
  int points = 0, survived = 0;
  for (const bool torn : {false, true}) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE(std::string(torn ? "torn" : "lost") + " write " + std::to_string(k + 1));
      ASSERT_LT(k, 1000);
      TempFolder dir;
      TFaultyFileSystem files;
      TTransactBase store(files);
      store.SetFolder(dir.Path("EvntBuf"));
      store.SetCapacity(kCapacity);
      store.SetLockWait(200);
      store.PrepareTable();
      std::vector<int> live;
      for (int n = 0; n < 8; ++n) {
        store.StoreEvent(Ev(n));
        StoreInModel(live, n);
      }
      std::unique_ptr<TOsFile> holder;
      const std::vector<Step> steps = Workload(holder);
      files.LimitWrites(k);
      if (torn) files.TearFirstRefusedWrite();
      std::size_t at = 0;
      bool stopped = false;
      for (; at < steps.size(); ++at) {
        try {
          steps[at].run(store);
        } catch (const DriverError&) {
          stopped = true;
          break;
        }
        steps[at].model(live);
      }
      const bool limitMet = files.LimitReached();
      files.Unlimit();
      holder.reset();  // the other user goes away with the crash
      if (!stopped && !limitMet) {
        // The whole workload ran within k writes: every write point has been tried.
        ASSERT_EQ(at, steps.size());
        break;
      }
      ++points;
      const std::vector<int> before = live;
      std::vector<int> after = live;
      if (stopped) steps[at].model(after);
      std::set<int> kept, allowed(before.begin(), before.end());
      for (int n : before)
        if (std::find(after.begin(), after.end(), n) != after.end()) kept.insert(n);
      allowed.insert(after.begin(), after.end());
      const int failuresBefore = failures.count;
      RestartAndCheck(store, kept, allowed, 100);
      if (failures.count == failuresBefore) ++survived;
    }
  }
  std::printf("write stops tried: %d, survived: %d\n", points, survived);
  EXPECT_GT(points, 60);
  EXPECT_EQ(survived, points);
}

TEST(Crash, AChildKilledAtRandomPointsLosesNoEventWhoseStoreReturned) {
  TempFolder dir;
  TTransactBase store;
  store.SetFolder(dir.Path("EvntBuf"));
  store.SetLockWait(2000);
  store.PrepareTable();
  std::mt19937 rng(20261212);
  std::set<int> stored, removed;
  int next = 0, kills = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    int ledger[2];
    ASSERT_EQ(pipe(ledger), 0);
    const int first = next;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Stores; every fifth event removes one stored three before (and packs); every
      // ninth a prepare (a pack). Each line of the ledger is written once the
      // operation returned.
      close(ledger[0]);
      TTransactBase mine;
      mine.SetFolder(dir.Path("EvntBuf"));
      for (int n = first;; ++n) {
        try {
          mine.StoreEvent(Ev(n));
        dprintf(ledger[1], "S %d\n", n);
        if (n % 5 == 0 && n - 3 >= first) {
          mine.RemoveEvents({}, Ev(n - 3).EventTime, Ev(n - 3).EventTime);
          dprintf(ledger[1], "R %d\n", n - 3);
        }
          if (n % 9 == 0) mine.PrepareTable();
        } catch (const DriverError& e) {
          dprintf(ledger[1], "E %s\n", e.what());
          _exit(3);
        }
      }
    }
    close(ledger[1]);
    usleep(static_cast<useconds_t>(2000 + rng() % 40000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ++kills;
    // The ledger: what returned before the kill.
    std::string text;
    char buf[4096];
    for (ssize_t got; (got = read(ledger[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(got));
    close(ledger[0]);
    int last = first - 1;
    for (std::size_t p = 0; p < text.size();) {
      const std::size_t end = text.find('\n', p);
      if (end == std::string::npos) break;
      const int n = text[p] == 'E' ? 0 : std::stoi(text.substr(p + 2, end - p - 2));
      if (text[p] == 'E') {
        ADD_FAILURE() << text.substr(p, end - p);
      } else if (text[p] == 'S') {
        stored.insert(n);
        last = n;
      } else {
        removed.insert(n);
      }
      p = end + 1;
    }
    // Kept: stored and not removed. Allowed besides: the store in progress, and the
    // event whose removal was in progress.
    std::set<int> kept, allowed;
    for (int n : stored)
      if (removed.count(n) == 0) kept.insert(n);
    if (last % 5 == 0 && removed.count(last - 3) == 0) kept.erase(last - 3);  // its removal was under way
    allowed = kept;
    allowed.insert(last + 1);
    if (last % 5 == 0 && removed.count(last - 3) == 0 && stored.count(last - 3) != 0) allowed.insert(last - 3);
    // The check stores event next + 1000 through the parent; keep it apart.
    next = last + 2;
    const int extra = 10000 + round;
    RestartAndCheck(store, kept, allowed, extra);
    // Whatever was in progress is settled now: the model takes what the reader saw.
    stored.clear();
    removed.clear();
    for (int n : Live(ReadByXBase(store)))
      if (n < 10000) stored.insert(n);
    store.RemoveEvents({}, Ev(extra).EventTime, Ev(extra).EventTime);
  }
  std::printf("kills: %d, events stored through them: %d\n", kills, next);
  EXPECT_EQ(kills, 12);
  EXPECT_GT(next, 12 * 3);
}

}  // namespace
}  // namespace nc
