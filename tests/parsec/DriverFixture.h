// A Parsec driver object on the in-process simulated line, with a fake equipment
// manager, its own device folder, a clock and pauses that the test owns.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeManager.h"
#include "SimLine.h"
#include "support/SimTicks.h"
#include "support/TestClocks.h"
#include "automation/Paths.h"
#include "event_store/EventBuffer.h"
#include "parsec/ParsecDriver.h"
#include "services/HostMailbox.h"
#include "services/MessageLoop.h"

namespace nc::test {

// Ticks advance by a step at every reading, so a time-out runs out without waiting.
class SteppingClock final : public IClock {
 public:
  TDateTime now = EncodeDateTime(2013, 3, 24, 14, 5, 9);
  std::uint32_t ticks = 0;
  std::uint32_t step = 10;
  std::uint32_t readings = 0;
  TDateTime Now() override { return now; }
  std::uint32_t TickCount() override {
    ++readings;
    return ticks += step;
  }
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Line().LoadDefault();  // one NI-01 adapter, controllers 1 to 5
    sim::Line().SetLogFile("");
    sim::Line().SetTiming(false);
    sim::Line().SetClock(&lineClock);
    environment.replyClock = &ticks;
    environment.d2xx = &sim::LineFunctions();
    environment.clock = &clock;
    environment.sleep = [this](unsigned) { ++sleeps; };
    environment.load = [this] {
      ++loads;
      return libraryPresent;
    };
    environment.unload = [this] { ++unloads; };
    // The stood-in library is this test's alone: whether some other program holds the
    // machine's adapter lock at this moment must not decide a refused load's code.
    environment.inUse = [] { return false; };
    environment.pacedPolling = false;  // passes when the test asks for them
    driver = std::make_unique<TManagerACParsec>(environment);
    driver->Initialize();
    manager = new FakeManager;
    managerValue = Variant(manager);
    manager->properties["DevicesFolder"] = folder.Text();
  }
  // A line whose replies take real time (a server's): the driver counts its deadlines
  // and rounds on the real clock.
  void UseRealLineTime() {
    driver->Finalize();
    sim::Line().SetClock(nullptr);
    environment.replyClock = nullptr;
    driver = std::make_unique<TManagerACParsec>(environment);
    driver->Initialize();
  }
  void TearDown() override {
    if (driver) driver->Finalize();
    driver.reset();
    sim::Line().SetClock(nullptr);
    sim::Line().Reset();
  }

  Variant Procedure(const std::string& name, std::vector<Variant> values) {
    std::vector<Variant> args;
    for (Variant& v : values) args.push_back(Variant::ByRef(&v, VarType::Variant));
    Variant result;
    ExceptionInfo info;
    driver->InvokeByName(name, args, &result, &info);
    return result;
  }
  void InitAndOpen() {
    ASSERT_TRUE(Procedure("Init", {managerValue, Variant()}).ToBool());
    ASSERT_TRUE(Procedure("Open", {Variant("dev1"), Variant()}).ToBool());
  }
  // A function-kind call: the Boolean result; out holds the output data.
  bool Call(const std::string& name, const Variant& in, Variant& out) {
    out = Variant();
    std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
    Variant result;
    hr = driver->InvokeByName(name, args, &result);
    return result.ToBool();
  }
  // The code of a failed call ([code, text] in the output), 0 after success.
  std::int32_t CodeOf(const std::string& name, const Variant& in) {
    Variant out;
    if (Call(name, in, out)) return 0;
    lastError = out.Array().At(1).ToText();
    return out.Array().At(0).ToInt32();
  }
  // One polling pass on the driver's worker, then what it handed the host's thread;
  // false when the driver does not poll.
  bool Pass() {
    const bool ran = driver->RunPollPass();
    DeliverPostedJobs();
    return ran;
  }
  void SetSetting(const std::string& name, const Variant& value) { driver->SetSettingValue(name, value); }
  std::int32_t Enable(const std::string& list) {
    SetSetting("ControllersList", Variant(list));
    return CodeOf("Enable", Variant());
  }
  std::vector<std::string> Frames() const {
    std::vector<std::string> texts;
    for (const auto& f : sim::Line().Frames()) texts.push_back(sim::HexLine(f));
    return texts;
  }
  std::vector<FakeManager::Call> Announcements() const {
    std::vector<FakeManager::Call> out;
    for (const auto& c : manager->calls)
      if (c.method == "DataEvent" || c.method == "ErrorEvent") out.push_back(c);
    return out;
  }
  std::string BufferFolder() const { return folder.Text() + "dev1" + PathDelimiter() + "EvntBuf" + PathDelimiter(); }
  // The buffer's rows of those controllers (all when empty) at any time, read by a store
  // of the test's own.
  TEvents BufferRows(const std::vector<std::string>& ids = {}) const {
    TTransactBase reader;
    reader.SetFolder(BufferFolder());
    TEvents rows;
    reader.SelectEvents(ids, EncodeDateTime(2000, 1, 1), EncodeDateTime(2099, 1, 1), rows);
    return rows;
  }

  static sim::SimEvent Event(int code, int month, int day, int hour, int minute, int second,
                             const std::string& card = "") {
    sim::SimEvent e;
    e.code = code;
    e.month = month;
    e.day = day;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    e.card = card;
    return e;
  }

  TempFolder folder;
  SteppingClock clock;
  // The line's time, and the reply deadlines counted on it.
  sim::ManualSimClock lineClock;
  SimTicks ticks{lineClock};
  TLinkEnvironment environment;
  bool libraryPresent = true;
  int sleeps = 0;  // pauses between busy resends
  int loads = 0;
  int unloads = 0;
  std::unique_ptr<TManagerACParsec> driver;
  FakeManager* manager = nullptr;
  Variant managerValue;
  std::int32_t hr = 0;
  std::string lastError;
};

// Arrays as the host builds them.
inline Variant Vec(std::initializer_list<Variant> items) { return Variant(VariantArray::Of(items)); }

inline Variant Table(std::int32_t columns, const std::vector<std::vector<Variant>>& rows) {
  VariantArray t = VariantArray::Table(columns, static_cast<std::int32_t>(rows.size()));
  for (std::size_t j = 0; j < rows.size(); ++j)
    for (std::size_t c = 0; c < rows[j].size(); ++c) t.At(static_cast<std::int32_t>(c), static_cast<std::int32_t>(j)) = rows[j][c];
  return Variant(std::move(t));
}

const std::string kNoManager = "Менеджер оборудования недоступен";
// Times go through the buffer's text form: equal to the second, not to the last bit.
constexpr double kHalfSecond = 0.5 / 86400.0;

// The reply of a controller handing out one event.
inline sim::Bytes EventReply(int address, int code, const std::string& card) {
  sim::Bytes d{sim::Bcd(9), static_cast<std::uint8_t>(code | 0x80), sim::Bcd(3), sim::Bcd(24), sim::Bcd(14),
               sim::Bcd(5)};
  d.insert(d.end(), card.begin(), card.end());
  return sim::MakeFrame(address, 0xA1, d);
}

// A card's values as the host builds them: a one-column table.
inline Variant Values(std::initializer_list<std::int32_t> items) {
  VariantArray values = VariantArray::Table(1, static_cast<std::int32_t>(items.size()));
  std::int32_t j = 0;
  for (std::int32_t v : items) values.At(0, j++) = Variant(v);
  return Variant(std::move(values));
}

// One card row per number, each with the attributes 3 and 7 and the flag set.
inline Variant Cards(const std::vector<Variant>& cards) {
  std::vector<std::vector<Variant>> rows;
  for (const Variant& c : cards) rows.push_back({c, Values({3, 7}), Variant(), Variant(true)});
  return Table(4, rows);
}

inline Variant Addresses(std::initializer_list<const char*> ids) {
  VariantArray a = VariantArray::Vector(static_cast<std::int32_t>(ids.size()));
  std::int32_t i = 0;
  for (const char* id : ids) a.At(i++) = Variant(id);
  return Variant(std::move(a));
}

// The driver polling on its own, every 50 ms, as in the field.
class PacedDriverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    driver->Finalize();
    environment.pacedPolling = true;
    driver = std::make_unique<TManagerACParsec>(environment);
    driver->Initialize();
  }
  // Processes messages until the condition holds (or a generous bound passes).
  bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) PumpMessages(10);
    return done();
  }
};

}  // namespace nc::test
