/*
 * Checks the event-log naming helpers: the per-process host mutex name, the log file name built
 * from folder, module path, computer and session, and the bounded copy into a fixed name buffer.
 * Further tests check the module's date and number formats, that the log name is settled on first
 * use after OnModuleLoad, and that AppendLogLines writes code-page bytes with CR LF endings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "automation/DateTime.h"
#include "automation/TextConversion.h"
#include "services/EventLogLocation.h"
#include "automation/Paths.h"
#include "support/TempFolder.h"

namespace {

TEST(EventLogNames, HostMutexNameHasAtLeastSixHexDigits) {
  // The process id is written in uppercase hex, zero-padded to six digits: 3900 is 0xF3C, which
  // gives 000F3C, while a longer id such as 0x1234567 keeps all seven digits.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {3900, "_com.telmo.baselog.host_000F3C"},
      {0, "_com.telmo.baselog.host_000000"},
      {0xABCDEF, "_com.telmo.baselog.host_ABCDEF"},
      {0x1234567, "_com.telmo.baselog.host_1234567"},
      {0xFFFFFFFF, "_com.telmo.baselog.host_FFFFFFFF"}};
  for (auto [pid, name] : cases) EXPECT_EQ(nc::LogHostMutexName(pid), name) << pid;
}

TEST(EventLogNames, FileNameFromModuleComputerAndSession) {
  const char* folder = "C:\\ProgramData\\OrvexEquipment\\LOGs\\";
  EXPECT_EQ(nc::ComposeLogFileName(folder, "C:\\Drivers\\driver.dll", "PC1", 1),
            std::string(folder) + "driver_PC1_1.log");
  // Only the last extension is dropped and dots in folder names are ignored, so drv.v2.dll gives
  // drv.v2.
  EXPECT_EQ(nc::ComposeLogFileName(folder, "C:\\a.b\\drv.v2.dll", "PC1", 9999),
            std::string(folder) + "drv.v2_PC1_9999.log");
  // A module path without an extension keeps its whole base name.
  EXPECT_EQ(nc::ComposeLogFileName("/var/log/", "/opt/x/libdrv", "host", 0), "/var/log/libdrv_host_0.log");
}

TEST(EventLogNames, LongNamesAreCutInsideTheBuffer) {
  char buffer[nc::kLogNameBufferSize];
  // Filling with 'x' lets a missing terminator or an uncleared tail show up.
  std::memset(buffer, 'x', sizeof buffer);
  nc::CopyToLogNameBuffer(std::string(300, 'a'), buffer);
  // The 300 characters are cut to 260, which leaves room for the terminator at index 260.
  EXPECT_EQ(std::strlen(buffer), 260u);
  nc::CopyToLogNameBuffer("short", buffer);
  EXPECT_STREQ(buffer, "short");
  EXPECT_EQ(buffer[260], '\0');
  EXPECT_EQ(buffer[6], '\0') << "the rest of the buffer is cleared";
}

TEST(ModuleFormats, TheCoreWritesNumbersAndDatesInTheModuleFormats) {
  const auto& f = nc::ModuleFormats();
  EXPECT_STREQ(f.shortDateFormat, "dd.MM.yyyy");
  EXPECT_STREQ(f.longTimeFormat, "hh:mm:ss");
  EXPECT_STREQ(f.shortTimeFormat, "hh:mm");
  const std::string date = nc::DateTimeToText(nc::EncodeDateTime(2013, 3, 4, 14, 5, 9));
  EXPECT_EQ(date, std::string("04") + f.dateSeparator + "03" + f.dateSeparator + "2013 14" +
                      f.timeSeparator + "05" + f.timeSeparator + "09");
  EXPECT_EQ(nc::FloatToText(1.5), std::string("1") + f.decimalSeparator + "5");
}

TEST(EventLogLocation, SettledAtFirstUse) {
  nc::services::OnModuleLoad(nullptr);
  const std::string name = nc::EventLogFileName();
  nc::services::OnModuleUnload();
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name.find("services_test_"), std::string::npos) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".log");
}

}  // namespace

namespace nc {
namespace {

// Binary mode keeps the CR LF bytes as written, and a file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string bytes;
  char block[256];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
  std::fclose(f);
  return bytes;
}

TEST(EventLogWriter, AppendsCyrillicLinesEachEndingInCrLfInAFolderItMakes) {
  test::TempFolder folder;
  const std::string path = folder.Text() + "LOGs" + PathDelimiter() + "driver_PC1_1.log";
  ASSERT_TRUE(AppendLogLines(path, {"Событие 1", "a\tb"}));
  // The second call appends, and an embedded line feed is written as the text \x0A so each entry
  // stays on one line.
  ASSERT_TRUE(AppendLogLines(path, {"line\nbreak"}));
  // "Событие" in the Windows Cyrillic code page, byte by byte.
  const std::string expected = "\xD1\xEE\xE1\xFB\xF2\xE8\xE5 1\r\na\tb\r\nline\\x0Abreak\r\n";
  EXPECT_EQ(FileBytes(path), expected);
  EXPECT_FALSE(AppendLogLines("", {"x"}));
}

}  // namespace
}  // namespace nc
