// The line as a scenario describes it: the scenario text's words, the default line, and
// the environment that names a scenario, a frame log and timing mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SimLine.h"

namespace nc::sim {

namespace {

// Accepts only a whole number: base 0 lets "0x1F" read as 31 and "010" as 8, while "08" or "12x"
// fail because the parse stops before the end. The empty check is needed because strtol on ""
// would stop at the terminator and look like success.
bool ParseInt(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

// Takes whatever the stream has left on the line, with leading spaces and tabs dropped and
// trailing ones kept, so a description may contain spaces; nothing left gives an empty string.
std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const auto first = rest.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : rest.substr(first);
}

}  // namespace

// Builds the line used when no scenario is named: one adapter with the default description, and
// controllers at addresses 1 to 5 with nothing set on them.
void SimLine::LoadDefault() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset();
  AddAdapter("SIM00001");
  for (int a = 1; a <= 5; ++a) Controller(a);
}

// Starts from an empty line and applies one line of text at a time, the first word choosing what
// to add. It stops at the first bad line and returns false with "line N: reason", keeping what the
// earlier lines already added. The mutex is recursive because LoadScenarioFile and
// ConfigureFromEnvironment call this while holding it.
bool SimLine::LoadScenario(const std::string& text, std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Drops the carriage return so files with CRLF endings read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A '#' anywhere ends the line, so no description or other value can contain one.
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    // Blank and comment-only lines are skipped, but number has already counted them, so errors
    // name the line in the file.
    if (!(in >> word)) continue;
    long address = -1;
    // A controller address must lie below kBroadcast, so the broadcast address cannot be given a
    // controller of its own.
    auto readAddress = [&]() {
      std::string a;
      return (in >> a) && ParseInt(a, address) && address >= 0 && address < kBroadcast;
    };
    if (word == "adapter") {
      std::string serial;
      if (!(in >> serial)) return fail("adapter needs a serial number");
      const std::string description = Rest(in);
      // An adapter line with only a serial gets kNi01Description.
      AddAdapter(serial, description.empty() ? kNi01Description : description);
    } else if (word == "device") {
      std::string vid, pid, serial;
      if (!(in >> vid >> pid >> serial)) return fail("device needs VID PID SERIAL");
      SimDevice d;
      // VID and PID are read as hex with no check: "0403" gives 0x0403 and text that is not hex
      // gives 0.
      d.vendorId = static_cast<std::uint16_t>(std::strtoul(vid.c_str(), nullptr, 16));
      d.productId = static_cast<std::uint16_t>(std::strtoul(pid.c_str(), nullptr, 16));
      d.serial = serial;
      d.description = Rest(in);
      d.manufacturer = "FTDI";
      AddDevice(d);
    } else if (word == "unopenable") {
      std::string serial;
      if (!(in >> serial)) return fail("unopenable needs a serial number");
      bool found = false;
      // Every device with this serial is marked, not just the first.
      for (auto& d : devices_)
        if (d.serial == serial) d.failOpen = found = true;
      if (!found) return fail("no device " + serial);
    } else if (word == "controller") {
      if (!readAddress()) return fail("controller needs an address 0..126");
      Controller(static_cast<int>(address));
    } else if (word == "status") {
      std::string w;
      if (!readAddress() || !(in >> w)) return fail("status needs ADDR WORD");
      // The status word is read as hex: "01A0" sets 0x01A0.
      Controller(static_cast<int>(address)).status =
          static_cast<std::uint16_t>(std::strtoul(w.c_str(), nullptr, 16));
    } else if (word == "event") {
      std::string code, date, time, card;
      if (!readAddress() || !(in >> code >> date >> time)) return fail("event needs ADDR CODE MM-DD hh:mm:ss [CARD]");
      in >> card;
      SimEvent e;
      long c = 0;
      // The code must fit in seven bits because Perform sends it with 0x80 added.
      if (!ParseInt(code, c) || c < 0 || c > 127) return fail("bad event code");
      e.code = static_cast<int>(c);
      if (std::sscanf(date.c_str(), "%d-%d", &e.month, &e.day) != 2 ||
          std::sscanf(time.c_str(), "%d:%d:%d", &e.hour, &e.minute, &e.second) != 3)
        return fail("bad event date or time");
      // A card is either absent or exactly eight characters, the length Perform copies into the
      // event frame.
      if (!card.empty() && card.size() != 8) return fail("a card is 8 characters");
      e.card = card;
      Controller(static_cast<int>(address)).events.push_back(e);
    } else if (word == "config") {
      Bytes bytes;
      // Hex digits may be spaced in any way; there must be exactly 12 bytes, as
      // kRequestConfiguration reads three groups of four.
      if (!readAddress() || !ParseHexBytes(Rest(in), bytes) || bytes.size() != 12)
        return fail("config needs ADDR and 12 bytes in hex");
      Controller(static_cast<int>(address)).config = bytes;
    } else if (word == "busy") {
      long count = 0;
      std::string n;
      if (!readAddress() || !(in >> n) || !ParseInt(n, count) || count < 0) return fail("busy needs ADDR COUNT");
      Controller(static_cast<int>(address)).busyAnswers = static_cast<int>(count);
    } else if (word == "late") {
      long ms = 0;
      std::string n;
      // Every answer from this controller is delayed by MS.
      if (!readAddress() || !(in >> n) || !ParseInt(n, ms) || ms < 0) return fail("late needs ADDR MS");
      Controller(static_cast<int>(address)).extraDelayMs = static_cast<unsigned>(ms);
    } else if (word == "late-once") {
      long count = 0, ms = 0;
      std::string n, m;
      // Only the next COUNT answers that carry bytes get MS added.
      if (!readAddress() || !(in >> n >> m) || !ParseInt(n, count) || count < 0 || !ParseInt(m, ms) || ms < 0)
        return fail("late-once needs ADDR COUNT MS");
      Controller(static_cast<int>(address)).lateReplies = static_cast<int>(count);
      Controller(static_cast<int>(address)).lateReplyMs = static_cast<unsigned>(ms);
    } else if (word == "silent") {
      if (!readAddress()) return fail("silent needs an address");
      Controller(static_cast<int>(address)).silent = true;
    } else if (word == "reply") {
      Bytes bytes;
      if (!readAddress() || !ParseHexBytes(Rest(in), bytes) || bytes.empty())
        return fail("reply needs ADDR and hex bytes");
      // Scripted replies are queued and given out one per request in order, ahead of busy-free
      // normal behaviour.
      Controller(static_cast<int>(address)).scripted.push_back(bytes);
    } else if (word == "timing") {
      std::string v;
      in >> v;
      // A missing value leaves v empty and fails here.
      if (v != "on" && v != "off") return fail("timing is on or off");
      timing_ = v == "on";
    } else {
      return fail("unknown word " + word);
    }
  }
  return true;
}

// The file is read in binary and whole; LoadScenario handles the line endings.
bool SimLine::LoadScenarioFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return LoadScenario(text.str(), error);
}

// NC5000_SIM names a scenario file; when it is unset or empty the default line is used. A file
// that cannot be read or parsed is reported on stderr and leaves the line empty.
void SimLine::ConfigureFromEnvironment() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const char* scenario = std::getenv("NC5000_SIM");
  if (scenario != nullptr && *scenario) {
    std::string error;
    if (!LoadScenarioFile(scenario, error)) {
      std::fprintf(stderr, "ftd2xx simulator: %s: %s\n", scenario, error.c_str());
      Reset();  // a broken scenario shows no devices rather than a wrong line
    }
  } else {
    LoadDefault();
  }
  if (const char* log = std::getenv("NC5000_SIM_LOG"); log && *log) logPath_ = log;
  // Any non-empty value other than "0" turns timing on; the environment can only turn it on, never
  // off a scenario's "timing on".
  if (const char* t = std::getenv("NC5000_SIM_TIMING"); t && *t && std::strcmp(t, "0") != 0)
    timing_ = true;
}

}  // namespace nc::sim
