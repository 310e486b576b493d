/*
 * Drives the evbuf command line through EvbufRun, with string streams in place of the console. It
 * works on a buffer folder holding transact.dbf and transact.mdx, made by the program's own add
 * command or by TTransactBase. Tests read or change the files' bytes between commands to show how
 * list, remove, check, prepare and add behave on damaged, foreign or read-only tables. As the
 * tests use them, exit 0 is success, 1 is an inconsistent index found by check, and 2 is bad
 * arguments or an unreadable table. Each list line gives the controller ID, time, code and card
 * separated by tabs, and codes 64 and 65 add a name and a description.
 */
#include "evbuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "HostileIndex.h"
#include "IndexLies.h"
#include "support/TempFolder.h"
#include "event_store/EventBuffer.h"

namespace nc {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

struct Result {
  int code;
  std::string out, err;
};

// Runs a command in this process, so a test sees the exit code and both streams without starting a
// program.
Result Evb(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = EvbufRun(args, out, err);
  return {code, out.str(), err.str()};
}

// Each test gets its own temporary folder with a buffer folder "buf" inside it; the first add
// creates the table there.
class Evbuf : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string folder = dir.Path("buf");

  // The card is passed only when given, so an event without one keeps a blank field. ASSERT stops
  // the test at the first add that exits nonzero, showing its error text.
  void Add(const std::string& id, const std::string& code, const std::string& time, const std::string& card = "") {
    std::vector<std::string> args = {"add", folder, "--id", id, "--code", code, "--time", time};
    if (!card.empty()) args.insert(args.end(), {"--card", card});
    const Result r = Evb(args);
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(Evbuf, AddCreatesTheTableAndListPrintsOneTabSeparatedLinePerEvent) {
  Add("3", "64", "2013-01-15 10:20:30", "0000ABCD");
  Add("7", "13", "2013-01-16 00:00:00");
  Add("01", "3", "2013-01-17 23:59:59", "12345678");
  const Result r = Evb({"list", folder});
  EXPECT_EQ(r.code, 0) << r.err;
  // For the codes 13 and 3 the line ends after the card. For the event without a card, that leaves
  // an empty field after the last tab.
  EXPECT_EQ(r.out,
            "3\t2013-01-15 10:20:30\t64\t0000ABCD\tEntrance\tНормальный вход\n"
            "7\t2013-01-16 00:00:00\t13\t\n"
            "01\t2013-01-17 23:59:59\t3\t12345678\n");
}

TEST_F(Evbuf, ListAndRemoveSelectByIdsAndInclusiveBounds) {
  Add("1", "64", "2013-01-01 00:00:00");
  Add("7", "65", "2013-01-31 23:59:59");
  Add("01", "64", "2013-01-10 00:00:00");
  Add("1", "64", "2013-02-01 00:00:00");
  // IDs match as whole texts, so "1" selects ID 1 but not 01. Both bounds are inclusive, so the
  // rows at exactly 00:00:00 on the 1st and 23:59:59 on the 31st are in.
  const std::vector<std::string> sel = {"--ids", "1,7", "--from", "2013-01-01 00:00:00", "--to",
                                        "2013-01-31 23:59:59"};
  std::vector<std::string> list = {"list", folder};
  list.insert(list.end(), sel.begin(), sel.end());
  Result r = Evb(list);
  EXPECT_EQ(r.out,
            "1\t2013-01-01 00:00:00\t64\t\tEntrance\tНормальный вход\n"
            "7\t2013-01-31 23:59:59\t65\t\tExit\tНормальный выход\n");
  std::vector<std::string> remove = {"remove", folder};
  remove.insert(remove.end(), sel.begin(), sel.end());
  EXPECT_EQ(Evb(remove).code, 0);
  // remove takes the same selection, so listing it afterwards prints nothing, while rows outside
  // it stay.
  EXPECT_EQ(Evb(list).out, "");
  r = Evb({"list", folder, "--from", "2013-01-05 00:00:00"});
  EXPECT_EQ(r.out,
            "01\t2013-01-10 00:00:00\t64\t\tEntrance\tНормальный вход\n"
            "1\t2013-02-01 00:00:00\t64\t\tEntrance\tНормальный вход\n");
}

// One calendar, 1 January 100 to 31 December 9999: a row dated in year 2 is a damaged
// row that list passes over and check counts, not one that stops the list half way.
TEST_F(Evbuf, ARowDatedBeforeYear100IsDamagedNotFatal) {
  Add("3", "64", "2013-01-15 10:20:30");
  Add("7", "65", "2013-01-16 11:00:00");
  const std::string table = folder + kPathDelim + "transact.dbf";
  std::vector<char> bytes = ReadBytes(table);
  const std::string first = "20130115102030", year2 = "00020324000000";
  // Finds the first row's EDATE by its 14 digits in the file and writes a date in year 2 over it.
  const auto at = std::search(bytes.begin(), bytes.end(), first.begin(), first.end());
  ASSERT_NE(at, bytes.end());
  std::copy(year2.begin(), year2.end(), at);
  WriteBytes(table, bytes);

  // list still exits 0 and prints only the second row, and check counts the damaged row in its
  // report.
  const Result list = Evb({"list", folder});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "7\t2013-01-16 11:00:00\t65\t\tExit\tНормальный выход\n");
  const Result check = Evb({"check", folder});
  EXPECT_NE(check.out.find("rows whose EDATE is not a valid time text: 1"), std::string::npos) << check.out;
}

// A table another program wrote with a header count lower than its rows: every row
// present is read, and an add goes after them instead of over the first uncounted one.
TEST_F(Evbuf, RowsBeyondALowHeaderCountAreReadAndKept) {
  Add("1", "64", "2013-01-15 10:00:00");
  Add("2", "64", "2013-01-15 11:00:00");
  Add("3", "64", "2013-01-15 12:00:00");
  const std::string table = folder + kPathDelim + "transact.dbf";
  std::vector<char> bytes = ReadBytes(table);
  bytes[4] = 2;  // the count, little-endian, at offset 4
  bytes[5] = bytes[6] = bytes[7] = 0;
  WriteBytes(table, bytes);
  // Collects the first field of each output line, the controller ID, each followed by a space. The
  // range loop runs over a list holding the single output text.
  const auto ids = [&] {
    std::string out;
    for (const std::string& line : {Evb({"list", folder}).out}) {
      std::size_t at = 0;
      while (at < line.size()) {
        out += line.substr(at, line.find('\t', at) - at) + " ";
        at = line.find('\n', at) + 1;
      }
    }
    return out;
  };
  // All three rows are listed though the header counts two. The fourth add then goes after row 3
  // rather than over it, and check exits 0.
  EXPECT_EQ(ids(), "1 2 3 ");
  Add("4", "64", "2013-01-15 13:00:00");
  EXPECT_EQ(ids(), "1 2 3 4 ");
  const Result check = Evb({"check", folder});
  EXPECT_EQ(check.code, 0) << check.out;
}

#ifndef _WIN32
// Runs the command as a user without rights to write the table (root ignores mode bits,
// so a root test drops to nobody in a child first); its exit code, output in `out`.
int RunAsReader(const std::vector<std::string>& args, std::string& out) {
  // The child writes its output to a pipe, since its streams are its own copies. The parent reads
  // until end of file, which comes once the child has exited and closed its end, then waits for
  // it.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    // Group and user 65534 are taken only when running as root. The group is set first, since
    // after setuid to a non-root user setgid would fail. A failed drop exits 99, which the test
    // sees as a wrong exit code.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    std::ostringstream text, err;
    const int code = EvbufRun(args, text, err);
    const std::string all = text.str() + err.str();
    // All output goes to the pipe in one write. _exit skips the atexit handlers and static
    // destructors the forked copy of the test process would otherwise run.
    if (write(pipeEnds[1], all.data(), all.size()) < 0) _exit(98);
    _exit(code);
  }
  close(pipeEnds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // -1 when the child did not exit normally, for instance when a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A table on read-only media or without write rights still lists and checks.
TEST_F(Evbuf, AReadOnlyTableIsListedAndChecked) {
  Add("3", "64", "2013-01-15 10:20:30");
  Add("7", "65", "2013-01-16 11:00:00");
  namespace fs = std::filesystem;
  // Both files and the buffer folder lose write rights for everyone. The enclosing temporary
  // folder keeps its owner's rights and gives group and others search rights, so the lower user
  // can reach the buffer folder.
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(folder + kPathDelim + "transact.dbf", readOnly);
  fs::permissions(folder + kPathDelim + "transact.mdx", readOnly);
  fs::permissions(folder, readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::string listed, checked;
  EXPECT_EQ(RunAsReader({"list", folder}, listed), 0) << listed;
  EXPECT_EQ(listed,
            "3\t2013-01-15 10:20:30\t64\t\tEntrance\tНормальный вход\n"
            "7\t2013-01-16 11:00:00\t65\t\tExit\tНормальный выход\n");
  EXPECT_EQ(RunAsReader({"check", folder}, checked), 0) << checked;
  // Gives the owner back write rights on the buffer folder; without them a non-root owner could
  // not remove the files in it.
  fs::permissions(folder, fs::perms::owner_all);
}
#endif

// Fields another program stored with control characters cannot break or forge a line.
TEST_F(Evbuf, ListEscapesControlCharactersOfTheFields) {
  // Writing through the store skips add's argument checks, so the ID can hold a line feed and the
  // card a carriage return. list prints each as \x with two hex digits, here \x0A and \x0D.
  TTransactBase store;
  store.SetFolder(folder);
  store.PrepareTable();
  TEvent e;
  e.ControllerID = "7\n9";
  e.EventTime = EncodeDateTime(2013, 1, 15, 10, 20, 30);
  e.EventCode = 13;
  e.Card = "12\r4";
  store.StoreEvent(e);
  const Result r = Evb({"list", folder});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "7\\x0A9\t2013-01-15 10:20:30\t13\t12\\x0D4\n");
}

TEST_F(Evbuf, AddKeepsTheCapacityGiven) {
  // With capacity 2 only two rows remain after each add, the newest ones, so of the four days only
  // the 3rd and 4th are listed.
  for (int d = 1; d <= 4; ++d) {
    const Result r = Evb({"add", folder, "--id", "1", "--code", "64", "--time",
                          "2013-01-0" + std::to_string(d) + " 00:00:00", "--capacity", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(Evb({"list", folder}).out,
            "1\t2013-01-03 00:00:00\t64\t\tEntrance\tНормальный вход\n"
            "1\t2013-01-04 00:00:00\t64\t\tEntrance\tНормальный вход\n");
}

TEST_F(Evbuf, PrepareAndCheckOnTablesTheStoreWrote) {
  EXPECT_EQ(Evb({"prepare", folder}).code, 0);
  Result r = Evb({"check", folder});
  EXPECT_EQ(r.code, 0) << r.out;
  // 200 events with IDs 0 to 8 over 20 days. Removing ID 3 takes the 22 rows where i % 9 is 3,
  // leaving 8 unique IDs and 178 EDATE keys.
  for (int i = 0; i < 200; ++i)
    Add(std::to_string(i % 9), "64", "2013-01-" + std::to_string(10 + i % 20) + " 00:00:00");
  Evb({"remove", folder, "--ids", "3"});
  r = Evb({"check", folder});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("tag ID_IND (key ID, unique): 8 keys, consistent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tag EDATE_IND (key EDATE): 178 keys, consistent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result: consistent"), std::string::npos);
}

TEST_F(Evbuf, CheckReportsADamagedIndexWithExitOne) {
  // Seconds cycle 00 to 59 with two-digit padding, so 100 rows share one day and 60 distinct
  // times.
  for (int i = 0; i < 100; ++i) Add("1", "64", "2013-01-01 00:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60));
  TTransactBase store;
  store.SetFolder(folder);
  std::vector<char> b = ReadBytes(store.IndexFileName());
  // The last block holds keys of the EDATE tag; reverse one key's bytes.
  b[b.size() - 1024 + 12] = '9';
  WriteBytes(store.IndexFileName(), b);
  const Result r = Evb({"check", folder});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("INCONSISTENT"), std::string::npos) << r.out;
}

// A key changed in place leaves the index's note of its rows as it was: "Enable" does
// not read the whole table to find it, evbuf prepare does and rebuilds the index.
TEST_F(Evbuf, PrepareComparesEveryKeyWithTheRowsAndRebuildsAnIndexDamagedInPlace) {
  for (int i = 0; i < 100; ++i) Add("1", "64", "2013-01-01 00:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60));
  TTransactBase store;
  store.SetFolder(folder);
  Result r = Evb({"check", folder});
  // Before the damage, check reports an index note covering all 100 rows.
  EXPECT_NE(r.out.find("index note: rows 1 to 100 (selections read through the index)"), std::string::npos) << r.out;
  std::vector<char> b = ReadBytes(store.IndexFileName());
  b[b.size() - 1024 + 12] = '9';
  WriteBytes(store.IndexFileName(), b);
  // The store's own PrepareTable leaves the damaged index, as the next check still exits 1. evbuf
  // prepare then rebuilds it, and all 100 EDATE keys check as consistent.
  store.PrepareTable();
  EXPECT_EQ(Evb({"check", folder}).code, 1);
  EXPECT_EQ(Evb({"prepare", folder}).code, 0);
  r = Evb({"check", folder});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("tag EDATE_IND (key EDATE): 100 keys, consistent"), std::string::npos) << r.out;
}

// An EDATE entry dropped in place, the index's note left as it was: check names the
// changed block and no longer says that selections read through the index; list still
// shows the row; the removal that meets the block rebuilds the index.
TEST_F(Evbuf, CheckReportsAnIndexChangedInPlaceBehindItsNoteAndRemoveRebuildsIt) {
  for (int i = 0; i < 120; ++i) {
    char time[32];
    // Times run 08:00 to 09:59 one minute apart, and IDs cycle 1 to 4.
    std::snprintf(time, sizeof time, "2013-01-01 %02d:%02d:00", 8 + i / 60, i % 60);
    Add(std::to_string(1 + i % 4), "64", time);
  }
  TTransactBase store;
  store.SetFolder(folder);
  Result r = Evb({"check", folder});
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<char> m = ReadBytes(store.IndexFileName());
  // Row 70 is i = 69: 8 + 69 / 60 = 9 hours, 69 % 60 = 9 minutes, and ID 1 + 69 % 4 = 2.
  const test::TTagBytes dates = test::ReadTagBytes(m, 1);
  test::Drop(m, dates, test::ItemOfRow(dates, 70));  // 09:09, controller 2
  WriteBytes(store.IndexFileName(), m);
  r = Evb({"check", folder});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("changed in place"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("(selections read through the index)"), std::string::npos) << r.out;
  // ID 2 rows between 09:00 and 09:15 are i = 61, 65, 69 and 73. The 09:09 row is listed although
  // its EDATE entry is gone from the index.
  r = Evb({"list", folder, "--ids", "2", "--from", "2013-01-01 09:00:00", "--to", "2013-01-01 09:15:00"});
  EXPECT_EQ(r.out,
            "2\t2013-01-01 09:01:00\t64\t\tEntrance\tНормальный вход\n"
            "2\t2013-01-01 09:05:00\t64\t\tEntrance\tНормальный вход\n"
            "2\t2013-01-01 09:09:00\t64\t\tEntrance\tНормальный вход\n"
            "2\t2013-01-01 09:13:00\t64\t\tEntrance\tНормальный вход\n");
  // The removal covers 09:05 to 09:10 for every ID and so meets the damaged block. Afterwards list
  // shows only 09:01 and 09:13 for ID 2, and check passes with the note on all 120 rows.
  EXPECT_EQ(Evb({"remove", folder, "--from", "2013-01-01 09:05:00", "--to", "2013-01-01 09:10:00"}).code, 0);
  r = Evb({"list", folder, "--ids", "2", "--from", "2013-01-01 09:00:00", "--to", "2013-01-01 09:15:00"});
  EXPECT_EQ(r.out,
            "2\t2013-01-01 09:01:00\t64\t\tEntrance\tНормальный вход\n"
            "2\t2013-01-01 09:13:00\t64\t\tEntrance\tНормальный вход\n");
  r = Evb({"check", folder});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("index note: rows 1 to 120 (selections read through the index)"), std::string::npos) << r.out;
}

TEST_F(Evbuf, CheckFindsAnIndexWhoseBranchesShareOneChildDamagedAndPrepareRebuildsIt) {
  // Four levels of branches pointing 64 times at one child: 16.7 million paths.
  Add("1", "64", "2013-01-01 00:00:00");
  TTransactBase store;
  store.SetFolder(folder);
  std::vector<char> b = ReadBytes(store.IndexFileName());
  // The ID tag's tree is rewritten so that four levels of branches each name one child 64 times,
  // 64^4 = 16,777,216 paths. check exits 1 naming a block reached twice, and after prepare
  // rebuilds, check exits 0.
  test::MakeHostile(b, 0, test::THostileShape::OneChildManyTimes, 4);
  WriteBytes(store.IndexFileName(), b);
  Result r = Evb({"check", folder});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("reached twice"), std::string::npos) << r.out;
  r = Evb({"prepare", folder});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Evb({"check", folder});
  EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(Evbuf, BadArgumentsAndUnreadableTablesExitTwoWithAMessage) {
  Add("1", "64", "2013-01-01 00:00:00");
  const std::string missing = dir.Path("nothing");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate", folder}, "unknown command"},
      {{"list"}, "folder is missing"},
      {{"list", "--ids", "1"}, "folder is missing"},
      {{"list", folder, "--id", "1"}, "unexpected argument"},
      {{"list", folder, "--ids"}, "value is missing"},
      {{"list", folder, "--ids", "1,,2"}, "empty controller ID"},
      {{"list", folder, "--from", "2013-01-01"}, "not a time"},
      {{"list", folder, "--to", "2013-02-30 00:00:00"}, "not a time"},
      {{"list", folder, "--from", "2013-01-01 00:00:00", "--from", "2013-01-01 00:00:00"}, "given twice"},
      {{"add", folder, "--code", "64", "--time", "2013-01-01 00:00:00"}, "--id is missing"},
      {{"add", folder, "--id", "1", "--code", "128", "--time", "2013-01-01 00:00:00"}, "event code"},
      {{"add", folder, "--id", "1", "--code", "x", "--time", "2013-01-01 00:00:00"}, "event code"},
      {{"add", folder, "--id", "12345678901", "--code", "1", "--time", "2013-01-01 00:00:00"}, "1 to 10"},
      {{"add", folder, "--id", "1", "--code", "1", "--time", "2013-01-01 00:00:00", "--card", "123456789"},
       "at most 8"},
      {{"add", folder, "--id", "1", "--code", "1", "--time", "2013-01-01 00:00:00", "--capacity", "-1"},
       "not a row count"},
      {{"check", folder, "--ids", "1"}, "unexpected argument"},
      {{"list", missing}, "no table"},
      {{"check", missing}, "no table"},
      {{"remove", missing}, "no table"},
  };
  // Each case must exit 2 and name its problem on the error stream. 2013-02-30 is no date, 128 and
  // "x" are refused as event codes, and an 11-character ID or 9-character card is longer than its
  // 10- or 8-character field.
  for (const auto& c : cases) {
    const Result r = Evb(c.args);
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << ::testing::PrintToString(c.args) << "\n" << r.err;
  }
  // Nothing of that touched the table.
  EXPECT_EQ(Evb({"list", folder}).out, "1\t2013-01-01 00:00:00\t64\t\tEntrance\tНормальный вход\n");
}

TEST_F(Evbuf, AnUnreadableTableExitsTwoAndPrepareSetsItAside) {
  Add("1", "64", "2013-01-01 00:00:00");
  TTransactBase store;
  store.SetFolder(folder);
  // Eleven bytes of text in place of the table, too short for a dBase header.
  WriteBytes(store.TableFileName(), {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'});
  for (const char* command : {"list", "check", "remove"}) {
    const Result r = Evb({command, folder});
    EXPECT_EQ(r.code, 2) << command;
    EXPECT_NE(r.err.find("Таблица событий повреждена"), std::string::npos) << r.err;
  }
  // prepare sets the damaged table aside, prints the name it was given, and leaves a table that
  // check accepts.
  const Result r = Evb({"prepare", folder});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("set aside as"), std::string::npos);
  EXPECT_EQ(Evb({"check", folder}).code, 0);
}

// An add that finds the table damaged keeps its event in a fresh one and says what it did
// with the old one.
TEST_F(Evbuf, AnAddThatSetsADamagedTableAsideSaysSo) {
  Add("1", "64", "2013-01-01 00:00:00");
  TTransactBase store;
  store.SetFolder(folder);
  WriteBytes(store.TableFileName(), {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'});
  const Result r = Evb({"add", folder, "--id", "2", "--code", "64", "--time", "2013-01-02 00:00:00"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("the damaged table was set aside as"), std::string::npos) << r.out;
  // The listing begins with ID 2, the event just added, so the add kept it in the fresh table.
  EXPECT_EQ(Evb({"list", folder}).out.substr(0, 2), "2\t");
}

}  // namespace
}  // namespace nc
