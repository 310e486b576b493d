// A damaged table is set aside by renaming it. When the system refuses that rename, the
// store must say so and leave the table where it was, untouched, so that nothing of it
// is lost and a later try can still set it aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FaultyFile.h"
#include "support/TempFolder.h"
#include "automation/DriverError.h"
#include "event_store/EventBuffer.h"
#include "event_store/StoreCheck.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::TFaultyFileSystem;
using test::WriteBytes;

const char kSetAsideFailed[] = "Не удалось переименовать повреждённую таблицу событий";

TEvent Ev(int day) {
  TEvent e;
  e.ControllerID = "7";
  e.EventTime = EncodeDateTime(2013, 1, day, 10, 20, 30);
  e.EventCode = 64;
  e.Card = "0000ABCD";
  return e;
}

std::vector<std::string> NamesIn(const TempFolder& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreSetAside, ARefusedRenameLeavesTheDamagedTableInPlaceWithAClearError) {
  const std::vector<char> damagedTable = {'h', 'e', 'l', 'l', 'o', '\n'};
  const std::vector<char> oldIndex = {'n', 'o', ' ', 'i', 'n', 'd', 'e', 'x'};
  for (bool byPrepare : {true, false}) {
    SCOPED_TRACE(byPrepare ? "prepare" : "store");
    TempFolder dir;
    TFaultyFileSystem files;
    TTransactBase store(files);
    store.SetFolder(dir.Path());
    store.SetLockWait(200);
    WriteBytes(store.TableFileName(), damagedTable);
    WriteBytes(store.IndexFileName(), oldIndex);
    const std::vector<std::string> before = NamesIn(dir);
    ASSERT_EQ(before, (std::vector<std::string>{"transact.dbf", "transact.mdx"}));

    files.RefuseRenames(true);
    std::string message;
    try {
      if (byPrepare)
        store.PrepareTable();
      else
        store.StoreEvent(Ev(1));
      ADD_FAILURE() << "the damaged table was taken for usable";
    } catch (const DriverError& e) {
      message = e.what();
    }
    EXPECT_GE(files.RefusedRenames(), 1);
    // The store's own text, then the system's cause.
    EXPECT_EQ(message.rfind(std::string(kSetAsideFailed) + ": ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string(kSetAsideFailed).size() + 2) << message;
    // Nothing moved, nothing written, nothing left behind, and nothing claimed set aside.
    EXPECT_TRUE(store.SetAsideName().empty());
    EXPECT_EQ(ReadBytes(store.TableFileName()), damagedTable);
    EXPECT_EQ(ReadBytes(store.IndexFileName()), oldIndex);
    EXPECT_EQ(NamesIn(dir), before);
    // A reading still finds the table damaged, as before.
    TEvents events;
    EXPECT_THROW(store.SelectEvents({}, 0, 1e6, events), DriverError);

    // Once the system lets it, the next store sets the table aside whole and keeps the event.
    files.RefuseRenames(false);
    store.StoreEvent(Ev(2));
    ASSERT_FALSE(store.SetAsideName().empty());
    EXPECT_EQ(ReadBytes(store.SetAsideName()), damagedTable);
    EXPECT_EQ(store.SelectEvents({}, 0, 1e6, events), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(EventTimeText(events[0].EventTime), "20130102102030");
    std::vector<std::string> lines;
    EXPECT_TRUE(CheckTable(store, lines));
  }
}

}  // namespace
}  // namespace nc
