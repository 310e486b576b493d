/*
 * Tests for WriteDebugLine, each driving a DebugLogState whose folder and clock the test supplies.
 * They check that nothing is written while the log is off and that entries are Windows-1251 text
 * ending in CR LF. They also check that the file is named after the clock's date, so a write after
 * midnight starts a new file. A symlink at the log name makes the write throw DriverError, and a
 * missing folder sends the entry to the module's folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/TestClocks.h"
#include "automation/DriverError.h"
#include "automation/DebugLog.h"
#include "automation/ModuleInfo.h"
#include "automation/Paths.h"
#include "automation/TextConversion.h"

namespace nc {
namespace {

using test::FakeClock;
using test::ReadFileBytes;
using test::TempFolder;

TEST(DebugLog, OffWritesNothing) {
  TempFolder folder;
  DebugLogState log;
  log.folder = folder.Text();
  // The on flag keeps its default here, and the folder stays empty of files, so a default
  // DebugLogState writes nothing.
  WriteDebugLine(log, "caption", "text", false);
  EXPECT_EQ(folder.FileCount(), 0u);
}

TEST(DebugLog, EntryLayoutInWindows1251WithCrLf) {
  TempFolder folder;
  FakeClock clock;
  // The last argument is milliseconds, so 65 shows as ".065" in the timestamp.
  clock.now = EncodeDateTime(2013, 1, 14, 9, 8, 7, 65);
  // Brace order is on flag, folder text, then the clock that the writer reads for every entry.
  DebugLogState log{true, folder.Text(), &clock};
  WriteDebugLine(log, "> Init", "Params: [('Сообщение')]", false);
  // With the last argument true the entry is just the caption, with no ": \t" separator and no
  // text after it.
  WriteDebugLine(log, "Заголовок", "", true);
  // With false and empty text the separator is still written, giving "empty: \t".
  WriteDebugLine(log, "empty", "", false);
  const std::string bytes = ReadFileBytes(folder.Root() / "Debug_2013.01.14.log");
  EXPECT_EQ(Cp1251ToUtf8(bytes),
            "2013.01.14 09:08:07.065\t> Init: \tParams: [('Сообщение')]\r\n"
            "2013.01.14 09:08:07.065\tЗаголовок\r\n"
            "2013.01.14 09:08:07.065\tempty: \t\r\n");
  // Checks the raw bytes as well, because the comparison above only proves that the converted text
  // matches.
  EXPECT_NE(bytes.find("\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5"), std::string::npos);  // "Сообщение" in 1251
}

#ifndef _WIN32
// A link planted under the day's log name is not written through: the entry fails as a
// write would, and what the link points at stays as it was.
TEST(DebugLog, ALinkUnderTheLogNameIsNotWrittenThrough) {
  TempFolder folder;
  FakeClock clock;
  clock.now = EncodeDateTime(2013, 1, 14, 9, 8, 7);
  const auto victim = folder.Root() / "victim";
  { std::ofstream(victim) << "keep"; }
  // The link must exist before the first write so that the writer meets it when it opens the day's
  // file.
  ASSERT_EQ(symlink(victim.c_str(), (folder.Root() / "Debug_2013.01.14.log").c_str()), 0);
  DebugLogState log{true, folder.Text(), &clock};
  EXPECT_THROW(WriteDebugLine(log, "caption", "text", false), DriverError);
  // The target still holds "keep", so the failed entry wrote nothing through the link.
  EXPECT_EQ(ReadFileBytes(victim), "keep");
}
#endif

TEST(DebugLog, MidnightStartsANewFile) {
  TempFolder folder;
  FakeClock clock;
  DebugLogState log{true, folder.Text(), &clock};
  clock.now = EncodeDateTime(2013, 1, 14, 23, 59, 59, 999);
  WriteDebugLine(log, "before", "", true);
  // One millisecond past midnight moves the date, so each write picks its file from its own clock
  // reading.
  clock.now = EncodeDateTime(2013, 1, 15, 0, 0, 0, 1);
  WriteDebugLine(log, "after", "", true);
  EXPECT_EQ(ReadFileBytes(folder.Root() / "Debug_2013.01.14.log"), "2013.01.14 23:59:59.999\tbefore\r\n");
  EXPECT_EQ(ReadFileBytes(folder.Root() / "Debug_2013.01.15.log"), "2013.01.15 00:00:00.001\tafter\r\n");
}

TEST(DebugLog, MissingFolderSendsTheEntryToTheModuleFolder) {
  TempFolder folder;
  FakeClock clock;
  clock.now = EncodeDateTime(2001, 2, 3, 4, 5, 6);
  // The appended name points at a folder that does not exist.
  DebugLogState log{true, folder.Text() + "missing", &clock};
  const std::filesystem::path target =
      std::filesystem::u8path(ExtractFilePath(ModulePath())) / "Debug_2001.02.03.log";
  // Clears any entry left by an earlier run, so the read below sees only this one.
  std::filesystem::remove(target);
  WriteDebugLine(log, "to module folder", "", true);
  // The writer falls back to the module folder and does not create the missing one.
  EXPECT_FALSE(std::filesystem::exists(folder.Root() / "missing"));
  EXPECT_EQ(ReadFileBytes(target), "2001.02.03 04:05:06.000\tto module folder\r\n");
  std::filesystem::remove(target);
}

}  // namespace
}  // namespace nc
