/*
 * A text console that drives an automation driver object line by line, from a script file or from
 * standard input, and prints what each call returns. Each script line is split into a command word
 * and the rest. Literal arguments are parsed by ValueReader into Variants, and most driver calls
 * pass the triple of input, a by-reference output and 0. ConsoleManager stands in as the host's
 * equipment manager: Init receives it, its GetAppProperty answers from the properties that the
 * property command fills, and its DataEvent and ErrorEvent print each announcement. HostConsole
 * keeps the last call's result code for expect, and its hooks wait on the host's messages and
 * inject simulated events.
 */
#include "HostConsole.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <istream>
#include <ostream>
#include <sstream>

#include "automation/DriverError.h"
#include "automation/ValueText.h"
#include "automation/TextConversion.h"

namespace nc::host {

namespace {
// Declared ahead because Announce prints with it before its definition further down.
std::string CellText(const Variant& value);
}  // namespace

// --- the equipment manager -------------------------------------------------------------

ConsoleManager::ConsoleManager(std::ostream& out) : out_(out) {
  // Each procedure captures this, so the manager must outlive any call the driver makes back into
  // it.
  AddProcedure("GetAppProperty", [this](VariantArray& a, Variant& r) { GetAppProperty(a, r); });
  AddProcedure("DataEvent", [this](VariantArray& a, Variant& r) { Announce("DataEvent", a, r); });
  AddProcedure("ErrorEvent", [this](VariantArray& a, Variant& r) { Announce("ErrorEvent", a, r); });
}

void ConsoleManager::GetAppProperty(VariantArray& args, Variant& result) {
  // Expects a one-dimensional array with an upper bound of at least 2. Element 1 is the property
  // name and element 2 receives the value. The result is true only when the name is known; an
  // unknown name leaves element 2 untouched.
  if (args.DimCount() != 1 || args.Upper(0) < 2) throw DriverError("GetAppProperty: three arguments expected");
  const auto it = properties.find(args.At(1).ToText());
  result = Variant(it != properties.end());
  if (it != properties.end()) args.At(2) = Variant(it->second);
}

void ConsoleManager::Announce(const char* kind, VariantArray& args, Variant& result) {
  // Counts every announcement in events. Elements 1 and 2 are printed as text; element 3 goes
  // through CellText, so arrays and empty values print as well.
  if (args.DimCount() != 1 || args.Upper(0) < 3) throw DriverError(std::string(kind) + ": four arguments expected");
  ++events;
  out_ << "  <<< " << kind << "  " << args.At(1).ToText() << " | " << args.At(2).ToText() << " | "
       << CellText(args.At(3)) << std::endl;
  result = Variant(true);
}

// --- values of the script language ------------------------------------------------------

namespace {

// Recursive-descent reader over the text, with i_ as its cursor. s_ is a reference, so the text
// must outlive the reader, as it does within ParseValue.
class ValueReader {
 public:
  explicit ValueReader(const std::string& text) : s_(text) {}

  // Rejects anything after the one value: "1 2" reads 1, then fails with unexpected text at "2".
  bool ReadWhole(Variant& value, std::string& error) {
    if (!Read(value, error)) return false;
    Skip();
    if (i_ != s_.size()) return Fail("unexpected text at \"" + s_.substr(i_) + "\"", error);
    return true;
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Fail(const std::string& what, std::string& error) {
    error = what;
    return false;
  }
  // Consumes the word only on a match. A prefix match is enough, so "truex" reads true and leaves
  // "x" for the caller to reject.
  bool Starts(const char* word) {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  // Quotes, dates, arrays and the keywords are tried first; anything else is taken as a number.
  bool Read(Variant& value, std::string& error) {
    Skip();
    if (i_ >= s_.size()) return Fail("a value is missing", error);
    const char c = s_[i_];
    if (c == '"') return ReadText(value, error);
    if (c == '#') return ReadDate(value, error);
    if (c == '[') return ReadArray(value, error);
    if (Starts("table{")) return ReadTable(value, error);
    if (Starts("true")) return value = Variant(true), true;
    if (Starts("false")) return value = Variant(false), true;
    if (Starts("empty")) return value = Variant(), true;
    return ReadNumber(value, error);
  }
  // A doubled quote inside a text stands for one quote: "a""b" reads as a"b.
  bool ReadText(Variant& value, std::string& error) {
    std::string text;
    for (++i_; i_ < s_.size(); ++i_) {
      if (s_[i_] == '"') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          text += '"';
          ++i_;
          continue;
        }
        ++i_;
        value = Variant(text);
        return true;
      }
      text += s_[i_];
    }
    return Fail("a text is not closed with \"", error);
  }
  bool ReadDate(Variant& value, std::string& error) {
    const std::size_t end = s_.find('#', i_ + 1);
    if (end == std::string::npos) return Fail("a date is not closed with #", error);
    const std::string text = s_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    DateTimeParts p;
    // sscanf stops at the first mismatch, so n counts the fields read. Three fields give a date
    // alone, five add hours and minutes, six add seconds. Four, with an hour but no minutes, is
    // rejected, as is anything TryEncodeDateTime refuses.
    const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute,
                              &p.second);
    TDateTime date = 0;
    if ((n != 3 && n != 5 && n != 6) || !TryEncodeDateTime(p, date))
      return Fail("not a date: #" + text + "# (yyyy-mm-dd [hh:mm[:ss]])", error);
    value = Variant::Date(date);
    return true;
  }
  // Takes the run of letters, digits, signs, dots and dollar signs. It becomes an Int32 only when
  // TryParseInt32 accepts it and it has no $, x or X. Otherwise strtod must consume the whole
  // word: "12" gives Int32 12, "1.5" a real, and an empty word such as at "," fails.
  bool ReadNumber(Variant& value, std::string& error) {
    const std::size_t start = i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == '$'))
      ++i_;
    const std::string word = s_.substr(start, i_ - start);
    std::int32_t whole = 0;
    if (TryParseInt32(word, whole) && word.find_first_of("$xX") == std::string::npos) {
      value = Variant(whole);
      return true;
    }
    char* end = nullptr;
    const double real = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size()) return Fail("not a value: " + word, error);
    value = Variant(real);
    return true;
  }
  // Shared by arrays and tables. rows starts with one empty row, and an immediate close leaves no
  // rows at all. A rowBreak of 0 means only commas separate items, so table{1,2;3} gives the rows
  // [1,2] and [3].
  bool ReadList(char close, char rowBreak, std::vector<std::vector<Variant>>& rows, std::string& error) {
    rows.assign(1, {});
    Skip();
    if (i_ < s_.size() && s_[i_] == close) {
      ++i_;
      rows.clear();
      return true;
    }
    for (;;) {
      Variant item;
      if (!Read(item, error)) return false;
      rows.back().push_back(std::move(item));
      Skip();
      if (i_ >= s_.size()) return Fail(std::string("missing ") + close, error);
      const char c = s_[i_++];
      if (c == close) return true;
      if (c == rowBreak && rowBreak != 0) {
        rows.emplace_back();
        continue;
      }
      if (c != ',') return Fail(std::string("expected , or ") + close, error);
    }
  }
  // Items land in a zero-based vector in order; "[]" gives a vector of size 0.
  bool ReadArray(Variant& value, std::string& error) {
    ++i_;
    std::vector<std::vector<Variant>> rows;
    if (!ReadList(']', 0, rows, error)) return false;
    const std::vector<Variant> items = rows.empty() ? std::vector<Variant>{} : rows[0];
    VariantArray array = VariantArray::Vector(static_cast<std::int32_t>(items.size()));
    for (std::size_t k = 0; k < items.size(); ++k) array.At(static_cast<std::int32_t>(k)) = items[k];
    value = Variant(std::move(array));
    return true;
  }
  // Starts has already consumed "table{". The column count is that of the widest row, and cells
  // are addressed as (column, row), so in table{1,2;3} the cell at column 1, row 1 is never
  // assigned.
  bool ReadTable(Variant& value, std::string& error) {
    std::vector<std::vector<Variant>> rows;
    if (!ReadList('}', ';', rows, error)) return false;
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    VariantArray table = VariantArray::Table(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows.size()));
    for (std::size_t j = 0; j < rows.size(); ++j)
      for (std::size_t c = 0; c < rows[j].size(); ++c)
        table.At(static_cast<std::int32_t>(c), static_cast<std::int32_t>(j)) = rows[j][c];
    value = Variant(std::move(table));
    return true;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

std::string CellText(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsArray()) {
    std::string text = "[";
    // text.size() > 1 means an element already follows the "[", so the separator goes only between
    // elements.
    for (const Variant& e : v.Array().Elements()) text += (text.size() > 1 ? "; " : "") + CellText(e);
    return text + "]";
  }
  // Empty prints as "-" and a bool as true or false. Other values go through ToText, falling back
  // to ValueToText when ToText throws.
  if (v.IsEmpty()) return "-";
  if (v.Type() == VarType::Bool) return v.ToBool() ? "true" : "false";
  if (v.Type() == VarType::Date) return ValueToText(v);
  try {
    return v.ToText();
  } catch (const std::exception&) {
    return ValueToText(v);
  }
}

// The folder as a full path, a relative one taken from the current folder.
std::string AbsoluteFolder(const std::string& folder) {
  std::error_code ec;
  // When the path cannot be made absolute, the folder is returned as given.
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::u8path(folder), ec);
  return ec ? folder : full.u8string();
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// First word and the rest of a line.
std::pair<std::string, std::string> Split(const std::string& line) {
  // The rest is trimmed again, so "call  Foo   [1]" gives "call" and "Foo   [1]", and a second
  // Split gives "Foo" and "[1]".
  const std::string t = Trim(line);
  const std::size_t blank = t.find_first_of(" \t");
  if (blank == std::string::npos) return {t, ""};
  return {t.substr(0, blank), Trim(t.substr(blank))};
}

}  // namespace

bool OpenScript(int argc, char** argv, std::ifstream& script) {
  // Accepts at most one argument. With none, script stays unopened; false means the usage was
  // wrong or the file could not be read.
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::cerr << "usage: parsec-host [SCRIPT]   (without a script: commands from standard input)\n";
    return false;
  }
  if (argc == 2) {
    script.open(argv[1]);
    if (!script) {
      std::cerr << "parsec-host: cannot read " << argv[1] << "\n";
      return false;
    }
  }
  return true;
}

bool ParseValue(const std::string& text, Variant& value, std::string& error) {
  return ValueReader(text).ReadWhole(value, error);
}

std::string ShowValue(const Variant& value, const std::string& indent) {
  const Variant& v = value.Deref();
  if (!v.IsArray()) return indent + CellText(v) + "\n";
  const VariantArray& a = v.Array();
  // The one-element wrapping the host receives around a table.
  if (a.DimCount() == 1 && a.Upper(0) == a.Lower(0) && a.At(a.Lower(0)).IsArray())
    return ShowValue(a.At(a.Lower(0)), indent);
  std::ostringstream out;
  // Dimension 0 holds the columns and dimension 1 the rows, each printed from its own lower bound
  // to its upper bound.
  if (a.DimCount() == 2) {
    const std::int64_t rows = a.Upper(1) - a.Lower(1) + 1;
    out << indent << "table of " << (a.Upper(0) - a.Lower(0) + 1) << " columns, " << rows << " rows\n";
    for (std::int64_t j = a.Lower(1); j <= a.Upper(1); ++j) {
      out << indent << "  " << j << ":";
      for (std::int64_t c = a.Lower(0); c <= a.Upper(0); ++c)
        out << (c == a.Lower(0) ? " " : " | ")
            << CellText(a.At(static_cast<std::int32_t>(c), static_cast<std::int32_t>(j)));
      out << "\n";
    }
    return out.str();
  }
  // Any other shape goes through ArrayToText on a single line.
  out << indent << ArrayToText(v) << "\n";
  return out.str();
}

// --- the console ----------------------------------------------------------------------

HostConsole::HostConsole(IAutomationObject& driver, Variant manager, ConsoleManager& managerCore,
                         std::ostream& out, ConsoleHooks hooks)
    : driver_(driver), manager_(std::move(manager)), managerCore_(managerCore), out_(out), hooks_(std::move(hooks)) {}

bool HostConsole::Call(const std::string& method, const std::string& argument) {
  Variant in;
  std::string error;
  if (!argument.empty() && !ParseValue(argument, in, error)) {
    out_ << "  bad value: " << error << std::endl;
    return false;
  }
  Variant outValue;
  // The driver's calling pattern: the input (Empty when no argument is given), a by-reference
  // output and 0.
  std::vector<Variant> args{in, Variant::ByRef(&outValue, VarType::Variant), Variant(0)};
  const Variant result = driver_.CallMethod(method, args);
  const bool ok = result.ToBool();
  // The code is 0 on success. A failure with an error array takes its first element as the code
  // and the next as the message; any other failure gives -1.
  lastCode_ = ok ? 0 : -1;
  if (ok) {
    out_ << "  = true" << std::endl;
    if (!outValue.IsEmpty()) out_ << ShowValue(outValue, "    ");
  } else {
    const Variant& e = outValue.Deref();
    if (e.IsArray() && e.Array().DimCount() == 1 && e.Array().Upper(0) >= 1) {
      lastCode_ = e.Array().At(e.Array().Lower(0)).ToInt32();
      out_ << "  = false  code " << e.Array().At(e.Array().Lower(0)).ToText() << ": "
           << e.Array().At(e.Array().Lower(0) + 1).ToText() << std::endl;
    } else
      out_ << "  = false" << std::endl;
  }
  // A method that returns false still counts as a line that ran; only a bad argument fails the
  // line, and expect checks the code.
  return true;
}

bool HostConsole::SetSetting(const std::string& name, const std::string& valueText) {
  Variant value;
  std::string error;
  if (!ParseValue(valueText, value, error)) {
    out_ << "  bad value: " << error << std::endl;
    return false;
  }
  // As a host does it: the whole settings array out, one row changed, all of it back.
  Variant settings;
  std::vector<Variant> get{Variant(), Variant::ByRef(&settings, VarType::Variant), Variant(0)};
  if (!driver_.CallMethod("GetSettings", get).ToBool()) {
    out_ << "  GetSettings failed" << std::endl;
    return false;
  }
  // GetSettings' output is read as a one-element wrapping around a table with names in column 0
  // and values in column 1. A different shape throws, and RunLine reports that.
  VariantArray& table = settings.Array().At(0).Array();
  bool found = false;
  for (std::int64_t row = table.Lower(1); row <= table.Upper(1); ++row) {
    const auto j = static_cast<std::int32_t>(row);
    // Every row whose name matches is changed, not only the first.
    if (SameTextAnsi(table.At(0, j).ToText(), name)) {
      table.At(1, j) = value;
      found = true;
    }
  }
  if (!found) {
    out_ << "  no parameter " << name << std::endl;
    return false;
  }
  Variant ignored;
  // The whole settings array goes back, wrapping included, with only the value column changed.
  std::vector<Variant> put{settings, Variant::ByRef(&ignored, VarType::Variant), Variant(0)};
  const bool ok = driver_.CallMethod("SetSettings", put).ToBool();
  out_ << "  " << name << " = " << ValueToText(value) << (ok ? "" : "  (SetSettings failed)") << std::endl;
  return ok;
}

bool HostConsole::RunLine(const std::string& raw) {
  const std::string line = Trim(raw);
  // Blank lines and lines starting with # are skipped and count as success.
  if (line.empty() || line[0] == '#') return true;
  const auto [command, rest] = Split(line);
  // echo prints its text without the "> " echo of the command line.
  if (command == "echo") {
    out_ << rest << std::endl;
    return true;
  }
  out_ << "> " << line << std::endl;
  try {
    if (command == "property") {
      const auto [name, value] = Split(rest);
      // A host names its folders in full; a script may name them from where it runs.
      const bool folder = name == "DevicesFolder" || name == "ModelsFolder";
      managerCore_.properties[name] = folder && !value.empty() ? AbsoluteFolder(value) : value;
      return true;
    }
    if (command == "init" || command == "open" || command == "close") {
      Variant text;
      // init passes the manager, open passes the rest of the line as text, and close passes no
      // arguments at all.
      Variant first = command == "init" ? manager_ : Variant(rest);
      std::vector<Variant> args;
      if (command != "close") args = {first, Variant::ByRef(&text, VarType::Variant)};
      const std::string method = command == "init" ? "Init" : command == "open" ? "Open" : "Close";
      const bool ok = driver_.CallMethod(method, args).ToBool();
      out_ << "  = " << (ok ? "true" : "false");
      if (!ok && !text.IsEmpty()) out_ << "  " << text.ToText();
      out_ << std::endl;
      return ok;
    }
    if (command == "set") {
      const auto [name, value] = Split(rest);
      return SetSetting(name, value);
    }
    if (command == "call") {
      const auto [method, argument] = Split(rest);
      return Call(method, argument);
    }
    if (command == "wait") {
      std::int32_t ms = 0;
      if (!TryParseInt32(rest, ms) || ms < 0) {
        out_ << "  wait needs milliseconds" << std::endl;
        return false;
      }
      // Hands the wait to the host's message pump, so events can arrive while the script pauses.
      hooks_.pump(static_cast<unsigned>(ms));
      return true;
    }
    if (command == "time") {
      // time N METHOD ARG: the method called N times, the host's messages processed
      // between calls; the longest and the mean wall time of a call.
      const auto [countText, call] = Split(rest);
      const auto [method, argument] = Split(call);
      std::int32_t count = 0;
      Variant in;
      std::string error;
      // count must be positive, which also keeps the division for the mean away from zero.
      if (!TryParseInt32(countText, count) || count <= 0 || method.empty() ||
          (!argument.empty() && !ParseValue(argument, in, error))) {
        out_ << "  time N METHOD [ARGUMENT]" << (error.empty() ? "" : ": " + error) << std::endl;
        return false;
      }
      double longest = 0, total = 0;
      int failed = 0;
      for (std::int32_t i = 0; i < count; ++i) {
        Variant outValue;
        std::vector<Variant> args{in, Variant::ByRef(&outValue, VarType::Variant), Variant(0)};
        // Only the call itself is timed. For calls of 10, 20 and 30 ms the result reads longest
        // 30.0 ms, mean 20.0 ms.
        const auto start = std::chrono::steady_clock::now();
        if (!driver_.CallMethod(method, args).ToBool()) ++failed;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, ms);
        total += ms;
        // Processes the host's messages for 3 ms between calls, outside the measured time.
        hooks_.pump(3);
      }
      char line[160];
      std::snprintf(line, sizeof line, "  %d calls, %d failed: longest %.1f ms, mean %.1f ms", count, failed, longest,
                    total / count);
      out_ << line << std::endl;
      return true;
    }
    if (command == "expect") {
      std::int32_t code = 0;
      if (!TryParseInt32(rest, code)) {
        out_ << "  expect needs a result code (0 for success)" << std::endl;
        return false;
      }
      // Compares with the code from the last call command; no other command changes lastCode_.
      if (code == lastCode_) return true;
      out_ << "  expected code " << code << ", the last call gave " << lastCode_ << std::endl;
      return false;
    }
    if (command == "inject") {
      int address = 0, code = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
      char card[16] = {};
      const int n = std::sscanf(rest.c_str(), "%d %d %d-%d %d:%d:%d %15s", &address, &code, &month, &day, &hour,
                                &minute, &second, card);
      // The seven numbers are required and the card is optional, up to 15 characters. When the
      // card is absent, an empty string is passed.
      if (n < 7) {
        out_ << "  inject ADDR CODE MM-DD hh:mm:ss [CARD]" << std::endl;
        return false;
      }
      // Fails when no inject hook is set or when the hook refuses the event.
      if (!hooks_.inject || !hooks_.inject(address, code, month, day, hour, minute, second, card)) {
        out_ << "  no simulated line to inject into" << std::endl;
        return false;
      }
      return true;
    }
    out_ << "  unknown command: " << command << std::endl;
    return false;
  } catch (const std::exception& e) {
    out_ << "  error: " << e.what() << std::endl;
    return false;
  }
}

// Returns the number of failed lines. quit or exit ends the run early, and the prompt is printed
// only when prompt is set.
int HostConsole::RunStream(std::istream& in, bool prompt) {
  int failed = 0;
  std::string line;
  for (;;) {
    if (prompt) out_ << "parsec-host> " << std::flush;
    if (!std::getline(in, line)) break;
    if (Trim(line) == "quit" || Trim(line) == "exit") break;
    if (!RunLine(line)) ++failed;
  }
  return failed;
}

}  // namespace nc::host
