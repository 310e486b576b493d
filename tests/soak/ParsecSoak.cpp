// parsec-soak: events through the whole driver on a line that misbehaves, and a count of
// where each one went. Controllers hand out numbered events (the number is the card);
// on the way some replies are damaged, cut short, held back or answered busy, and the
// link drops now and then; a host takes and deletes the buffer every few seconds and
// hears the announcements. At the end every event is accounted for from the line's side
// (what the controllers let go of, and what happened to its reply) and from the host's
// (announcements, rows given, rows left), and the run fails on a duplicate, a row that
// matches no event, or an event with a whole reply that did not arrive exactly once.
//
//   parsec-soak [--events N] [--seed S] [--server-share D]
//
// N events in all (100000 for the full run); one in D of them (default 20) goes over a
// serial device server in the same process, on the real clock, the rest over the USB
// adapter with the simulator in fast mode.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SimLine.h"
#include "automation/DateTime.h"
#include "automation/Variant.h"
#include "event_store/EventBuffer.h"
#include "parsec/ParsecDriver.h"
#include "services/MessageLoop.h"
#include "support/SimServer_posix.h"
#include "support/TempFolder.h"

namespace nc::soak {
namespace {

constexpr int kControllers = 8;
constexpr std::uint8_t kReadEvent = 0xA1;
// One pass every 50 ms in the field: the host's take every 60 passes is every 3 s.
constexpr int kPassesPerTake = 60;
constexpr std::int64_t kPassIntervalNs = 50'000'000;

// What happened to the reply that carried an event.
enum class TFault : std::uint8_t { None, Corrupted, Cut, Late };

struct TFate {
  bool letGo = false;
  bool overServer = false;
  TFault fault = TFault::None;
  std::uint8_t announced = 0;
  std::uint8_t given = 0;  // rows GetEvents returned
  std::uint8_t left = 0;   // rows still in the table at the end
};

std::size_t ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The event number a card text carries; false for a card that is none of ours.
bool NumberOf(const std::string& card, std::size_t limit, std::size_t& number) {
  if (card.size() != 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(card.c_str(), &end, 16);
  if (end != card.c_str() + 8 || value >= limit) return false;
  number = value;
  return true;
}

// The host's side: folders on request, announcements counted by event number.
class SoakHost final : public RefCountedAutomationObject {
 public:
  SoakHost(std::string devicesFolder, std::vector<TFate>& fates, std::size_t& strays)
      : devicesFolder_(std::move(devicesFolder)), fates_(fates), strays_(strays) {}

  Variant CallMethod(const std::string& name, std::vector<Variant>& args) override {
    if (name == "GetAppProperty") {
      if (args.size() == 3 && args[1].ToText() == "DevicesFolder") {
        args[2].StoreThrough(Variant(devicesFolder_));
        return Variant(true);
      }
      return Variant(false);
    }
    if (name == "DataEvent" && args.size() == 4) {
      const Variant value = args[3].Deref();
      std::size_t number = 0;
      if (value.IsArray() && NumberOf(value.Array().At(1).ToText(), fates_.size(), number))
        ++fates_[number].announced;
      else
        ++strays_;
      return Variant(true);
    }
    if (name == "ErrorEvent") {
      ++errorEvents;
      return Variant(true);
    }
    return Variant(false);
  }
  std::size_t errorEvents = 0;

 private:
  std::string devicesFolder_;
  std::vector<TFate>& fates_;
  std::size_t& strays_;
};

// The driver's clocks: the line's own in fast mode, the real one while the line is behind
// the server (whose socket waits are real).
class SoakClock final : public IClock {
 public:
  explicit SoakClock(sim::SimClock& line) : line_(line) {}
  TDateTime Now() override { return EncodeDateTime(2013, 3, 24, 14, 5, 9); }
  std::uint32_t TickCount() override {
    return real ? SystemClock().TickCount() : static_cast<std::uint32_t>(line_.NowNs() / 1'000'000);
  }
  bool real = false;

 private:
  sim::SimClock& line_;
};

struct TOptions {
  std::size_t events = 3000;
  unsigned seed = 1;
  std::size_t serverShare = 20;
};

class Soak {
 public:
  explicit Soak(const TOptions& options)
      : options_(options), random_(options.seed), fates_(options.events), pending_(kControllers + 1) {}

  int Run();

 private:
  // One stretch of the run over one way to the line.
  void Segment(bool overServer, std::size_t events);
  void Feed(std::size_t until);
  void OnReply(int address, std::uint8_t command, sim::Bytes& answer, std::int64_t& lateNs);
  void Pass();
  void HostTakes(bool passBetween);
  std::vector<std::string> GetEvents();
  bool Call(const std::string& name, const Variant& in, Variant& out);
  Variant Procedure(const std::string& name, std::vector<Variant> values);
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  bool LineQuiet() const;
  int Report(std::size_t rssStart, std::size_t rssEnd, double seconds, double cpuSeconds);

  TOptions options_;
  std::mt19937 random_;
  std::vector<TFate> fates_;
  std::vector<std::deque<std::size_t>> pending_;  // per address: the numbers it holds, in order
  std::size_t injected_ = 0;
  std::size_t strays_ = 0;      // announcements or rows of no event handed out
  std::size_t passes_ = 0;
  std::size_t takes_ = 0;
  std::size_t busyBursts_ = 0;
  std::size_t usbDrops_ = 0;
  std::size_t serverDrops_ = 0;
  bool lateAllowed_ = true;
  std::string debugLogCopy_;
  bool overServer_ = false;
  test::TempFolder folder_;
  sim::ManualSimClock lineClock_;
  std::unique_ptr<SoakClock> ticks_;
  std::unique_ptr<TManagerACParsec> driver_;
  SoakHost* host_ = nullptr;
  Variant hostValue_;
};

bool Soak::Call(const std::string& name, const Variant& in, Variant& out) {
  out = Variant();
  std::vector<Variant> args{in, Variant::ByRef(&out, VarType::Variant), Variant(0)};
  Variant result;
  driver_->InvokeByName(name, args, &result);
  return result.ToBool();
}

Variant Soak::Procedure(const std::string& name, std::vector<Variant> values) {
  std::vector<Variant> args;
  for (Variant& v : values) args.push_back(Variant::ByRef(&v, VarType::Variant));
  Variant result;
  ExceptionInfo info;
  driver_->InvokeByName(name, args, &result, &info);
  return result;
}

void Soak::Feed(std::size_t until) {
  for (int address = 1; address <= kControllers && injected_ < until; ++address) {
    if (!Chance(0.5)) continue;
    const std::size_t number = injected_++;
    char card[9];
    std::snprintf(card, sizeof card, "%08X", unsigned(number & 0xFFFFFFFFu));
    sim::SimEvent e;
    e.code = Chance(0.5) ? 64 : 65;
    e.month = 1 + int(number / 40000 % 12);
    e.day = 1 + int(number / 1440 % 28);
    e.hour = int(number / 60 % 24);
    e.minute = int(number % 60);
    e.second = int(number % 59);
    e.card = card;
    sim::Line().InjectEvent(address, e);
    pending_[address].push_back(number);
  }
  // A busy burst now and then: the controller answers busy to its next few frames.
  for (int address = 1; address <= kControllers; ++address)
    if (Chance(0.01)) {
      sim::Line().Controller(address).busyAnswers = 2 + int(random_() % 20);
      ++busyBursts_;
    }
}

void Soak::OnReply(int address, std::uint8_t command, sim::Bytes& answer, std::int64_t& lateNs) {
  if (command != kReadEvent || answer.size() <= sim::kBareFrameSize || answer[2] != kReadEvent) return;
  if (address < 1 || address > kControllers || pending_[address].empty()) return;
  // The controller has let go of its oldest event with this answer.
  TFate& fate = fates_[pending_[address].front()];
  pending_[address].pop_front();
  fate.letGo = true;
  fate.overServer = overServer_;
  const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
  if (roll < 0.01) {
    fate.fault = TFault::Corrupted;
    answer[4] ^= 0x10;  // a data bit flipped on the wire: the check digits no longer hold
  } else if (roll < 0.02) {
    fate.fault = TFault::Cut;
    answer.resize(answer.size() / 2);
  } else if (roll < 0.03 && lateAllowed_) {
    fate.fault = TFault::Late;
    // Later than the reply's deadline: it comes in during a later exchange or pass.
    lateNs = std::int64_t(80 + random_() % 320) * 1'000'000;
  }
}

void Soak::Pass() {
  driver_->RunPollPass();
  DeliverPostedJobs();
  ++passes_;
  // The pause between passes: on the line's clock in fast mode, real behind the server.
  if (overServer_)
    std::this_thread::sleep_for(std::chrono::nanoseconds(kPassIntervalNs / 5));
  else
    lineClock_.now += kPassIntervalNs;
  // The line's record of frames is the simulator's, not the driver's: kept short.
  if (passes_ % 50 == 0) sim::Line().ClearFrames();
}

// Every controller, every time: the host's whole buffer.
Variant WholeBuffer() {
  VariantArray range = VariantArray::Vector(3);
  range.At(0) = Variant(VariantArray::Vector(0));
  range.At(1) = Variant::Date(EncodeDateTime(2000, 1, 1));
  range.At(2) = Variant::Date(EncodeDateTime(2099, 12, 31));
  return Variant(std::move(range));
}

std::vector<std::string> Soak::GetEvents() {
  Variant out;
  std::vector<std::string> cards;
  if (!Call("GetEvents", WholeBuffer(), out)) return cards;
  const VariantArray& t = out.Array().At(0).Array();
  for (std::int32_t j = 0; j <= t.Upper(1); ++j) cards.push_back(t.At(3, j).ToText());
  return cards;
}

void Soak::HostTakes(bool passBetween) {
  for (const std::string& card : GetEvents()) {
    std::size_t number = 0;
    if (NumberOf(card, fates_.size(), number))
      ++fates_[number].given;
    else
      ++strays_;
  }
  // The worker stores at any moment, also between the host's two calls.
  if (passBetween) Pass();
  Variant out;
  Call("DeleteEvents", WholeBuffer(), out);
  ++takes_;
}

bool Soak::LineQuiet() const {
  for (int address = 1; address <= kControllers; ++address)
    if (!pending_[address].empty()) return false;
  return true;
}

void Soak::Segment(bool overServer, std::size_t events) {
  overServer_ = overServer;
  const std::size_t until = injected_ + events;
  std::unique_ptr<test::SimServer> server;
  if (overServer) {
    sim::Line().SetClock(nullptr);
    ticks_->real = true;
    server = std::make_unique<test::SimServer>();
    driver_->SetSettingValue("InterfaceType", Variant(1));
    driver_->SetSettingValue("IPAddress", Variant("127.0.0.1"));
    driver_->SetSettingValue("IPPort", Variant(std::to_string(server->Port())));
  } else {
    sim::Line().SetClock(&lineClock_);
    ticks_->real = false;
    driver_->SetSettingValue("InterfaceType", Variant(0));
  }
  Variant out;
  if (!Call("Enable", Variant(), out)) {
    std::fprintf(stderr, "Enable failed: %s\n", out.IsArray() ? out.Array().At(1).ToText().c_str() : "");
    std::exit(2);
  }
  // A few drops of the link, spread over the stretch; no reply held back just before one,
  // so that no whole reply is in flight when the adapter goes.
  const std::size_t expectedPasses = std::max<std::size_t>(events / 4, 40);
  const std::size_t dropEvery = std::max<std::size_t>(expectedPasses / 3, 20);
  std::size_t sinceDrop = 0;
  const std::size_t startPasses = passes_;
  while (injected_ < until || !LineQuiet()) {
    Feed(until);
    ++sinceDrop;
    lateAllowed_ = sinceDrop % dropEvery < dropEvery - 12;
    if (sinceDrop % dropEvery == 0 && passes_ - startPasses < expectedPasses * 2) {
      if (overServer) {
        server->DropClient();
        ++serverDrops_;
      } else {
        sim::Line().SetAdapterFailing(true);
        for (int i = 0; i < 5; ++i) Pass();
        sim::Line().SetAdapterFailing(false);
        ++usbDrops_;
      }
    }
    Pass();
    if (passes_ % kPassesPerTake == 0) HostTakes(passes_ % (2 * kPassesPerTake) == 0);
    if (passes_ - startPasses > expectedPasses * 50) {
      std::fprintf(stderr, "the line does not empty: %zu passes\n", passes_ - startPasses);
      break;
    }
  }
  // Replies held back come in; a controller backing off is asked again.
  lateAllowed_ = false;
  for (int i = 0; i < 40; ++i) Pass();
  HostTakes(false);
  Call("Disable", Variant(), out);
  lateAllowed_ = true;
}

int Soak::Run() {
  sim::Line().LoadDefault();
  sim::Line().SetLogFile("");
  sim::Line().SetTiming(false);
  sim::Line().AddAdapter("TCP00001");
  for (int address = 1; address <= kControllers; ++address) sim::Line().Controller(address);
  sim::Line().SetReplyHook([this](int address, std::uint8_t command, sim::Bytes& answer, std::int64_t& lateNs) {
    OnReply(address, command, answer, lateNs);
  });
  ticks_ = std::make_unique<SoakClock>(lineClock_);
  sim::Line().SetClock(&lineClock_);

  TLinkEnvironment environment;
  environment.d2xx = &sim::LineFunctions();
  environment.clock = ticks_.get();
  environment.replyClock = ticks_.get();
  environment.sleep = [this](unsigned ms) { lineClock_.now += std::int64_t(ms) * 1'000'000; };
  environment.load = [] { return true; };
  environment.unload = [] {};
  environment.inUse = [] { return false; };
  environment.pacedPolling = false;
  driver_ = std::make_unique<TManagerACParsec>(environment);
  driver_->Initialize();
  host_ = new SoakHost(folder_.Text(), fates_, strays_);
  hostValue_ = Variant(host_);
  Procedure("Init", {hostValue_, Variant()});
  Procedure("Open", {Variant("soak"), Variant()});
  std::string list;
  for (int address = 1; address <= kControllers; ++address) list += (address > 1 ? ";" : "") + std::to_string(address);
  driver_->SetSettingValue("ControllersList", Variant(list));
  // NC_SOAK_DEBUG_LOG=folder: the driver's debug log, copied there at the end.
  if (const char* log = std::getenv("NC_SOAK_DEBUG_LOG"); log && *log) {
    debugLogCopy_ = log;
    driver_->SetSettingValue("DebugLogEnabled", Variant(true));
  }

  const std::size_t serverEvents = options_.serverShare ? options_.events / options_.serverShare : 0;
  const std::size_t usbEvents = options_.events - serverEvents;
  const auto wallStart = std::chrono::steady_clock::now();
  rusage usageStart{};
  getrusage(RUSAGE_SELF, &usageStart);
  // The first stretches warm the process up (the server's, with its drops, brings in the
  // name lookup's libraries and the reconnecting thread's heap); memory is measured from
  // there.
  const std::size_t warmUp = std::min<std::size_t>(usbEvents / 10, 2000);
  const std::size_t serverWarmUp = std::min<std::size_t>(serverEvents / 10, 200);
  Segment(false, warmUp);
  if (serverWarmUp > 0) Segment(true, serverWarmUp);
  sim::Line().ClearFrames();
  const std::size_t rssStart = ResidentKb();
  Segment(false, (usbEvents - warmUp) / 2);
  if (serverEvents > serverWarmUp) Segment(true, serverEvents - serverWarmUp);
  Segment(false, options_.events - injected_);
  sim::Line().ClearFrames();
  const std::size_t rssEnd = ResidentKb();
  rusage usageEnd{};
  getrusage(RUSAGE_SELF, &usageEnd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const auto cpu = [](const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };

  // What is left in the table, read by a store of its own.
  TTransactBase reader;
  reader.SetFolder(folder_.Text() + "soak/EvntBuf/");
  TEvents left;
  reader.SelectEvents({}, EncodeDateTime(2000, 1, 1), EncodeDateTime(2099, 12, 31), left);
  for (const TEvent& e : left) {
    std::size_t number = 0;
    if (NumberOf(e.Card, fates_.size(), number))
      ++fates_[number].left;
    else
      ++strays_;
  }
  driver_->Finalize();
  driver_.reset();
  if (!debugLogCopy_.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(debugLogCopy_, ec);
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path("soak"), ec))
      if (entry.path().extension() == ".log")
        std::filesystem::copy_file(entry.path(), std::filesystem::path(debugLogCopy_) / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
  }
  sim::Line().SetReplyHook(nullptr);
  sim::Line().SetClock(nullptr);
  return Report(rssStart, rssEnd, seconds, cpu(usageEnd) - cpu(usageStart));
}

int Soak::Report(std::size_t rssStart, std::size_t rssEnd, double seconds, double cpuSeconds) {
  std::size_t letGo = 0, whole = 0, late = 0, corrupted = 0, cut = 0, stored = 0, announced = 0;
  std::size_t duplicates = 0, lostWhole = 0, lostDamaged = 0, notLetGoButSeen = 0, held = 0;
  for (const TFate& f : fates_) {
    const std::size_t rows = std::size_t(f.given) + f.left;
    stored += rows;
    announced += f.announced;
    if (rows > 1 || f.announced > 1) ++duplicates;
    if (!f.letGo) {
      if (rows || f.announced) ++notLetGoButSeen;
      ++held;
      continue;
    }
    ++letGo;
    switch (f.fault) {
      case TFault::None:
      case TFault::Late:
        ++(f.fault == TFault::Late ? late : whole);
        if (rows != 1 || f.announced != 1) {
          ++lostWhole;
          if (lostWhole <= 10)
            std::fprintf(stderr, "event %zu (%s reply, %s): %zu rows, %u announcements\n", std::size_t(&f - fates_.data()),
                         f.fault == TFault::Late ? "late" : "whole", f.overServer ? "server" : "USB", rows,
                         unsigned(f.announced));
        }
        break;
      case TFault::Corrupted:
      case TFault::Cut:
        ++(f.fault == TFault::Cut ? cut : corrupted);
        if (rows == 0) ++lostDamaged;
        break;
    }
  }
  std::printf("events handed to the controllers   %zu\n", fates_.size());
  std::printf("let go by the controllers          %zu (whole %zu, late %zu, corrupted %zu, cut %zu)\n", letGo,
              whole, late, corrupted, cut);
  std::printf("still held by a controller         %zu\n", held);
  std::printf("rows stored (given + left)         %zu\n", stored);
  std::printf("announcements                      %zu\n", announced);
  std::printf("duplicates                         %zu\n", duplicates);
  std::printf("rows or announcements of no event  %zu\n", strays_ + notLetGoButSeen);
  std::printf("whole replies not stored and announced once  %zu\n", lostWhole);
  std::printf("lost with a corrupted or cut reply %zu\n", lostDamaged);
  std::printf("busy bursts %zu, USB drops %zu, server drops %zu, passes %zu, host takes %zu\n", busyBursts_,
              usbDrops_, serverDrops_, passes_, takes_);
  std::printf("resident memory                    %zu kB after warm-up, %zu kB at the end (%+ld kB)\n", rssStart,
              rssEnd, long(rssEnd) - long(rssStart));
  std::printf("time                               %.1f s wall, %.1f s CPU\n", seconds, cpuSeconds);
  const bool ok = duplicates == 0 && strays_ + notLetGoButSeen == 0 && lostWhole == 0 && held == 0;
  std::printf("%s\n", ok ? "soak passed" : "SOAK FAILED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace nc::soak

int main(int argc, char** argv) {
  nc::soak::TOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (name == "--events") options.events = value;
    else if (name == "--seed") options.seed = unsigned(value);
    else if (name == "--server-share") options.serverShare = value;
    else {
      std::fprintf(stderr, "usage: parsec-soak [--events N] [--seed S] [--server-share D]\n");
      return 2;
    }
  }
  if (options.events < 100) options.events = 100;
  return nc::soak::Soak(options).Run();
}
