/*
 * Runs a command-line tool over the event store. EvbufRun parses the arguments into a command, a
 * folder and options, then does one of five things: adds one event, lists or removes the events a
 * filter selects, prepares the table, or checks it. Parse admits only the options each command
 * allows, each given once and with a value; the helpers then validate and convert those values. A
 * UsageError prints its message and the usage text, any other exception prints its message, and
 * both exit with 2, while check exits with 1 when the table fails.
 */
#include "evbuf.h"

#include <cstdlib>
#include <map>

#include "automation/DriverError.h"
#include "automation/DateTime.h"
#include "automation/TextConversion.h"
#include "automation/Paths.h"
#include "event_store/StoreCheck.h"
#include "event_store/EventBuffer.h"
#include "parsec/EventCodes.h"

namespace nc {

namespace {

const char kUsage[] =
    "usage:\n"
    "  evbuf add FOLDER --id ID --code CODE --time \"YYYY-MM-DD hh:mm:ss\" [--card CARD] [--capacity N]\n"
    "  evbuf list FOLDER [--ids 1,7] [--from \"YYYY-MM-DD hh:mm:ss\"] [--to \"YYYY-MM-DD hh:mm:ss\"]\n"
    "  evbuf remove FOLDER [--ids 1,7] [--from \"YYYY-MM-DD hh:mm:ss\"] [--to \"YYYY-MM-DD hh:mm:ss\"]\n"
    "  evbuf prepare FOLDER\n"
    "  evbuf check FOLDER\n";

// Kept apart from other exceptions, so only argument mistakes print the usage text.
struct UsageError {
  std::string message;
};

// Empty text gives false, as does any sign, space or other non-digit.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "YYYY-MM-DD hh:mm:ss" to the time text "yyyymmddhhnnss".
std::string TimeArgument(const std::string& option, const std::string& text) {
  // A 'd' in the pattern stands for a digit, and every other character must match exactly. The
  // length test comes first, so text with a missing digit fails before the loop runs.
  static const char kPattern[] = "dddd-dd-dd dd:dd:dd";
  bool ok = text.size() == sizeof kPattern - 1;
  for (std::size_t i = 0; ok && i < text.size(); ++i)
    ok = kPattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kPattern[i];
  std::string digits;
  // Keeps the 14 digits in order, dropping the separators.
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  TDateTime check;
  // The digits must also convert with TryEventTimeFromText. The converted value is thrown away;
  // only the check matters here.
  if (!ok || !TryEventTimeFromText(digits, check))
    throw UsageError{option + ": \"" + text + "\" is not a time of the form YYYY-MM-DD hh:mm:ss"};
  return digits;
}

std::string ShowTime(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", t); }

struct Args {
  std::string command, folder;
  std::map<std::string, std::string> options;

  // Call Has before Get, since Get uses at(), which throws std::out_of_range for a missing name,
  // and that is reported as a general error without the usage text.
  bool Has(const std::string& name) const { return options.count(name) != 0; }
  const std::string& Get(const std::string& name) const { return options.at(name); }
};

Args Parse(const std::vector<std::string>& args) {
  static const std::map<std::string, std::vector<std::string>> kAllowed = {
      {"add", {"--id", "--code", "--time", "--card", "--capacity"}},
      {"list", {"--ids", "--from", "--to"}},
      {"remove", {"--ids", "--from", "--to"}},
      {"prepare", {}},
      {"check", {}},
  };
  if (args.empty()) throw UsageError{"no command given"};
  Args a;
  a.command = args[0];
  auto allowed = kAllowed.find(a.command);
  if (allowed == kAllowed.end()) throw UsageError{"unknown command \"" + a.command + "\""};
  // The folder must be the second argument, and one that starts with "--" is treated as a
  // misplaced option.
  if (args.size() < 2 || args[1].empty() || args[1].rfind("--", 0) == 0)
    throw UsageError{a.command + ": the folder is missing"};
  a.folder = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& name = args[i];
    bool known = false;
    for (const std::string& o : allowed->second) known = known || o == name;
    if (!known) throw UsageError{a.command + ": unexpected argument \"" + name + "\""};
    // Each option takes the next argument as its value even if that starts with "--". For example,
    // "--ids --from" sets --ids to "--from".
    if (i + 1 >= args.size()) throw UsageError{name + ": a value is missing"};
    if (a.Has(name)) throw UsageError{name + ": given twice"};
    a.options[name] = args[++i];
  }
  return a;
}

// The filter keeps a pointer to ids, so the caller's vector must outlive the filter.
TEventFilter FilterOf(const Args& a, std::vector<std::string>& ids) {
  ids.clear();
  if (a.Has("--ids")) {
    const std::string& list = a.Get("--ids");
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = list.find(',', start);
      // "1,7" gives "1" and "7". Both "1,,7" and a trailing comma produce an empty piece, which
      // throws.
      const std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (id.empty()) throw UsageError{"--ids: \"" + list + "\" has an empty controller ID"};
      ids.push_back(id);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  TEventFilter filter;
  filter.Controllers = &ids;
  // Without bounds every row is selected, even one whose time text is not valid.
  filter.FromText = a.Has("--from") ? TimeArgument("--from", a.Get("--from")) : std::string();
  // Fourteen bytes, the same length as a time text, serve as the upper bound when --to is absent.
  filter.ToText = a.Has("--to") ? TimeArgument("--to", a.Get("--to")) : std::string(14, '\xFF');
  return filter;
}

TEvent EventOf(const Args& a) {
  // All three required options are checked before any of them is parsed.
  for (const char* required : {"--id", "--code", "--time"})
    if (!a.Has(required)) throw UsageError{std::string("add: ") + required + " is missing"};
  TEvent e;
  e.ControllerID = a.Get("--id");
  // Tabs and line breaks are refused. The length limit is Utf8Length's count, not the byte count.
  if (e.ControllerID.empty() || Utf8Length(e.ControllerID) > 10 ||
      e.ControllerID.find_first_of("\t\r\n") != std::string::npos)
    throw UsageError{"--id: a controller ID is 1 to 10 characters"};
  const std::string& code = a.Get("--code");
  // Digits only and at most three of them, so atoi cannot overflow. "128" passes both tests but
  // fails the range check, and "0127" fails the length test.
  if (!AllDigits(code) || code.size() > 3 || std::atoi(code.c_str()) > 127)
    throw UsageError{"--code: \"" + code + "\" is not an event code 0 to 127"};
  e.EventCode = static_cast<std::uint8_t>(std::atoi(code.c_str()));
  // The return value is ignored because TimeArgument has already shown that the text converts.
  TryEventTimeFromText(TimeArgument("--time", a.Get("--time")), e.EventTime);
  if (a.Has("--card")) {
    e.Card = a.Get("--card");
    // The card is optional, and an empty card is allowed.
    if (Utf8Length(e.Card) > 8 || e.Card.find_first_of("\t\r\n") != std::string::npos)
      throw UsageError{"--card: a card field is at most 8 characters"};
  }
  return e;
}

std::int32_t CapacityOf(const Args& a) {
  if (!a.Has("--capacity")) return TTransactBase::kDefaultCapacity;
  const std::string& text = a.Get("--capacity");
  // At most nine digits keeps atoi within int32, since 999999999 fits.
  if (!AllDigits(text) || text.size() > 9) throw UsageError{"--capacity: \"" + text + "\" is not a row count"};
  return std::atoi(text.c_str());
}

}  // namespace

int EvbufRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    const Args a = Parse(args);
    TTransactBase store;
    store.SetFolder(a.folder);
    if (a.command == "add") {
      // Every argument is validated before the store is touched, so a bad argument leaves the
      // table as it was.
      const TEvent event = EventOf(a);
      store.SetCapacity(CapacityOf(a));
      // A table is created only when its file is missing; an existing one goes to StoreEvent as it
      // is.
      if (!FileExists(store.TableFileName())) store.PrepareTable();
      store.StoreEvent(event);
      if (!store.SetAsideName().empty())
        out << "the damaged table was set aside as " << store.SetAsideName() << '\n';
    } else if (a.command == "list") {
      std::vector<std::string> ids;
      // The filter is built before the existence check, so argument mistakes are reported first
      // and print the usage text.
      const TEventFilter filter = FilterOf(a, ids);
      if (!FileExists(store.TableFileName()))
        throw DriverError("no table " + store.TableFileName());
      TEvents events;
      store.SelectEvents(filter, events);
      for (const TEvent& e : events) {
        // Fields as stored: another program may have put anything there.
        out << EscapeControls(e.ControllerID) << '\t' << ShowTime(e.EventTime) << '\t' << unsigned(e.EventCode)
            << '\t' << EscapeControls(e.Card);
        // For an unknown code, only the four stored fields are printed.
        const TEventInfo info = EventInfo(e.EventCode);
        if (info.Found) out << '\t' << info.Name << '\t' << info.Description;
        out << '\n';
      }
    } else if (a.command == "remove") {
      std::vector<std::string> ids;
      const TEventFilter filter = FilterOf(a, ids);
      if (!FileExists(store.TableFileName()))
        throw DriverError("no table " + store.TableFileName());
      store.RemoveEvents(filter);
    } else if (a.command == "prepare") {
      store.PrepareTable(true);
      if (!store.SetAsideName().empty())
        out << "the damaged table was set aside as " << store.SetAsideName() << '\n';
    } else {  // check
      if (!FileExists(store.TableFileName()))
        throw DriverError("no table " + store.TableFileName());
      std::vector<std::string> lines;
      // Every line CheckTable produced is printed whether or not the check passed.
      const bool ok = CheckTable(store, lines);
      for (const std::string& line : lines) out << line << '\n';
      // Returns here, so check exits with 1 on a failed table while every other command exits with
      // 0 on success.
      return ok ? 0 : 1;
    }
    return 0;
  } catch (const UsageError& e) {
    err << "evbuf: " << e.message << '\n' << kUsage;
    return 2;
  } catch (const std::exception& e) {
    // This covers errors raised by the store and the at() of Get; they print no usage text.
    err << "evbuf: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace nc
