// parsec-line: binds the D2XX library, opens the first NI-01 adapter (or connects to a
// serial device server with --tcp) and runs one controller operation. Exit code 0 when
// the operation succeeded, 1 when it did not, 2 for bad arguments or a missing library
// or adapter.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
// Portable names for the terminal check that scan uses to decide whether to draw its progress
// line.
#define NC_ISATTY _isatty
#define NC_FILENO _fileno
#else
#include <unistd.h>
#define NC_ISATTY isatty
#define NC_FILENO fileno
#endif

#include "automation/DriverError.h"
#include "automation/DateTime.h"
#include "automation/TextConversion.h"
#include "event_store/EventBuffer.h"
#include "link/ControllerProtocol.h"
#include "link/Frame.h"
#include "link/LineScan.h"
#include "link/TcpLink.h"
#include "link/ftd2xx.h"
#include "parsec/EventCodes.h"
#include "services/NamedLock.h"

namespace {

// kDone when the operation succeeded, kFailed when the controller refused, did not answer or the
// event could not be stored, kUsage for bad arguments and for a library, adapter, server or event
// buffer that cannot be used.
constexpr int kDone = 0, kFailed = 1, kUsage = 2;

const char kUsageText[] =
    "usage: parsec-line [--tcp HOST:PORT] OPERATION ...\n"
    "       parsec-line list\n"
    "       parsec-line reset-cards ADDR\n"
    "       parsec-line upload-card ADDR CARD FLAGS V1 V2\n"
    "       parsec-line set-mode ADDR MODE\n"
    "       parsec-line set-time \"YYYY-MM-DD hh:mm:ss\"   (all controllers)\n"
    "       parsec-line status ADDR\n"
    "       parsec-line read-event ADDR --buffer DIR | --discard\n"
    "       parsec-line request-config ADDR\n"
    "       parsec-line write-config ADDR HEXBYTES\n"
    "       parsec-line scan                        (addresses 0 to 126)\n"
    "Numbers are decimal, or hexadecimal after $, x or 0x. ADDR is 0 to 127 (127: all),\n"
    "CARD 0 to 4294967295. read-event takes the event off the controller: it is kept in\n"
    "the event buffer in DIR (as the driver keeps it), or with --discard lost.\n"
    "scan asks every address for its status and lists the controllers that answer.\n"
    "--tcp: the line is behind a serial device server (raw TCP) at HOST:PORT; an IPv6\n"
    "address is written in brackets, [::1]:4001. list needs the USB adapter.\n";

// Thrown by the argument checks; main catches it, prints the message followed by kUsageText and
// exits with kUsage.
struct UsageError {
  std::string message;
};

// TryParseInt32 parses the text, then the inclusive range is checked against 64-bit bounds, so
// INT32_MIN and INT32_MAX pass for MODE; Number("300", "V1", 0, 255) parses 300 and throws "V1
// must be from 0 to 255: 300".
std::int32_t Number(const char* text, const char* what, std::int64_t low, std::int64_t high) {
  std::int32_t value = 0;
  if (!nc::TryParseInt32(text, value))
    throw UsageError{std::string(what) + " is not a number: " + text};
  if (value < low || value > high)
    throw UsageError{std::string(what) + " must be from " + std::to_string(low) + " to " +
                     std::to_string(high) + ": " + text};
  return value;
}

// Apart from the parse itself there is no range check, so any value TryParseUInt32 accepts is a
// card.
std::uint32_t Card(const char* text) {
  std::uint32_t value = 0;
  if (!nc::TryParseUInt32(text, value))
    throw UsageError{std::string("CARD must be a number from 0 to 4294967295: ") + text};
  return value;
}

// Bounded above by kBroadcastAddress, so the cast to a byte keeps the value; the usage text gives
// that bound as 127, meaning all controllers.
std::uint8_t Address(const char* text) {
  return static_cast<std::uint8_t>(Number(text, "ADDR", 0, nc::kBroadcastAddress));
}

nc::TDateTime ParseTime(const char* text) {
  nc::DateTimeParts p;
  char tail = 0;
  // The trailing %c catches extra text: "2013-03-24 14:05:09" fills six fields and sscanf returns
  // 6, while "2013-03-24 14:05:09x" also fills tail and returns 7, which is refused, as is any
  // shorter match.
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &p.year, &p.month, &p.day, &p.hour, &p.minute,
                  &p.second, &tail) != 6)
    throw UsageError{std::string("the time must be written YYYY-MM-DD hh:mm:ss: ") + text};
  nc::TDateTime value = 0;
  // Out-of-range fields such as month 13 pass sscanf and are left to TryEncodeDateTime to refuse.
  if (!nc::TryEncodeDateTime(p, value))
    throw UsageError{std::string("not a valid date and time: ") + text};
  return value;
}

// Spaces are dropped first, so "0A 1B" and "0A1B" give the same two-byte block; an empty or
// all-space argument is refused, so an empty configuration is never sent.
std::string HexBlock(const char* text) {
  std::string digits;
  for (const char* c = text; *c; ++c)
    if (*c != ' ') digits += *c;
  std::string block;
  if (digits.empty() || !nc::DecodeHexPairs(digits, block))
    throw UsageError{std::string("HEXBYTES must be pairs of hexadecimal digits: ") + text};
  return block;
}

// The count includes the operation name, so list expects 1 and upload-card expects 6.
void Expect(int argc, int count) {
  if (argc != count) throw UsageError{"wrong number of arguments"};
}

// Prints exactly one of the two messages and turns ok into kDone or kFailed.
int Report(bool ok, const std::string& done, const std::string& failed) {
  std::printf("%s\n", ok ? done.c_str() : failed.c_str());
  return ok ? kDone : kFailed;
}

// HOST:PORT, the port after the last colon.
nc::TServerEndpoint ServerEndpoint(const std::string& text) {
  // rfind takes the last colon, so "[::1]:4001" splits into "[::1]" and "4001"; text without any
  // colon is refused before ParseServerEndpoint sees it.
  const auto colon = text.rfind(':');
  nc::TServerEndpoint endpoint;
  if (colon == std::string::npos || !nc::ParseServerEndpoint(text.substr(0, colon), text.substr(colon + 1), endpoint))
    throw UsageError{"--tcp needs HOST:PORT with a port from 1 to 65535: " + text};
  return endpoint;
}

int RunOperation(nc::T485Protocol& line, const std::string& op, std::uint8_t address, std::uint32_t card,
                 const std::uint8_t (&attrs)[3], std::int32_t mode, nc::TDateTime when, const std::string& block,
                 const std::string& buffer);

int Run(int argc, char** argv) {
  // --tcp HOST:PORT comes first; the operation and its arguments follow as without it.
  bool throughServer = false;
  nc::TServerEndpoint server;
  // Only the very first argument is taken as --tcp.
  if (argc >= 2 && std::strcmp(argv[1], "--tcp") == 0) {
    if (argc < 3) throw UsageError{"--tcp needs HOST:PORT"};
    server = ServerEndpoint(argv[2]);
    throughServer = true;
    // Copying the program name into argv[2] and advancing argv by two keeps argv[0] the program
    // name and argv[1] the operation, so the checks below read the same indexes with or without
    // --tcp.
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) throw UsageError{"no operation given"};
  const std::string op = argv[1];
  // args counts the operation and its arguments but not the program name.
  const int args = argc - 1;

  // Everything on the command line is checked before the line is touched.
  std::uint8_t address = 0;
  std::uint32_t card = 0;
  std::uint8_t attrs[3] = {};
  std::int32_t mode = 0;
  nc::TDateTime when = 0;
  std::string block;
  std::string buffer;  // read-event: the event buffer's folder; empty with --discard
  // Each branch checks the argument count before it reads argv, so every index it uses is below
  // argc.
  if (op == "list" || op == "scan") {
    Expect(args, 1);
  } else if (op == "reset-cards" || op == "status" || op == "request-config") {
    Expect(args, 2);
    address = Address(argv[2]);
  } else if (op == "read-event") {
    // The controller lets go of the event it answers with: refuse before the line is
    // touched unless the event has a place to go, or may be lost.
    if (args == 2) throw UsageError{"read-event needs --buffer DIR (or --discard to lose the event)"};
    // The empty branch accepts --discard and leaves buffer empty, which RunOperation reads as
    // discarding; --buffer followed by an empty DIR falls through to the error.
    if (args == 3 && std::strcmp(argv[3], "--discard") == 0) {
    } else if (args == 4 && std::strcmp(argv[3], "--buffer") == 0 && argv[4][0] != '\0') {
      buffer = argv[4];
    } else {
      throw UsageError{"read-event takes ADDR and then --buffer DIR or --discard"};
    }
    address = Address(argv[2]);
  } else if (op == "upload-card") {
    Expect(args, 6);
    address = Address(argv[2]);
    card = Card(argv[3]);
    attrs[0] = static_cast<std::uint8_t>(Number(argv[4], "FLAGS", 0, 255));
    attrs[1] = static_cast<std::uint8_t>(Number(argv[5], "V1", 0, 255));
    attrs[2] = static_cast<std::uint8_t>(Number(argv[6], "V2", 0, 255));
  } else if (op == "set-mode") {
    Expect(args, 3);
    address = Address(argv[2]);
    mode = Number(argv[3], "MODE", INT32_MIN, INT32_MAX);
  } else if (op == "set-time") {
    Expect(args, 2);
    when = ParseTime(argv[2]);
  } else if (op == "write-config") {
    Expect(args, 3);
    address = Address(argv[2]);
    block = HexBlock(argv[3]);
  } else {
    throw UsageError{"unknown operation: " + op};
  }

  // The controller lets go of the event it answers with: the buffer must be able to take
  // it before anything is sent.
  if (op == "read-event" && !buffer.empty()) {
    // A store built only for this check opens the folder and prepares its table; a DriverError
    // ends the run with kUsage before any frame is sent.
    try {
      nc::TTransactBase store;
      store.SetFolder(buffer);
      store.PrepareTable();
    } catch (const nc::DriverError& e) {
      std::fprintf(stderr, "parsec-line: the event buffer in %s cannot be used, nothing sent: %s\n",
                   buffer.c_str(), e.what());
      return kUsage;
    }
  }

  // list is refused with --tcp only here, after the other arguments have passed their checks.
  if (throughServer) {
    if (op == "list") throw UsageError{"list names the USB adapters; it takes no --tcp"};
    std::unique_ptr<nc::TServerClaim> claim;
    std::unique_ptr<nc::TTcpLink> link;
    // OpenServer fills claim and link; the claim is kept in a local that lives until RunOperation
    // returns, and InUse is reported as a driver instance holding the server.
    const nc::TServerOpening opening = nc::OpenServer(server, nc::SystemClock(), claim, link);
    if (opening == nc::TServerOpening::InUse) {
      std::fprintf(stderr, "parsec-line: the server %s is in use by a driver instance\n", server.Text().c_str());
      return kUsage;
    }
    if (opening != nc::TServerOpening::Opened) {
      std::fprintf(stderr, "parsec-line: cannot reach the server %s\n", server.Text().c_str());
      return kUsage;
    }
    nc::T485Protocol line;
    line.Open(std::move(link));
    return RunOperation(line, op, address, card, attrs, mode, when, block, buffer);
  }

  // The named lock is only tested, not taken: if it exists, the run stops before the library is
  // bound.
  if (nc::NamedLockExists(nc::kD2xxUsageMutex)) {
    std::fprintf(stderr, "parsec-line: the D2XX library is in use by another driver instance\n");
    return kUsage;
  }
  if (!nc::LoadD2xx()) {
    std::fprintf(stderr, "parsec-line: cannot bind %s (missing, or lacking D2XX functions)\n",
                 nc::kD2xxLibraryName);
    return kUsage;
  }
  // The guard unbinds the library on every return below, the early ones included; it is declared
  // only after LoadD2xx succeeded, so a failed bind is never unbound.
  struct Unbind {
    ~Unbind() { nc::UnloadD2xx(); }
  } unbind;

  nc::T485Protocol line;
  // list enumerates adapters without opening one; finding none returns kUsage, the same as a
  // missing adapter for the other operations.
  if (op == "list") {
    const int found = line.Adapters().Refresh();
    for (int i = 0; i < found; ++i)
      std::printf("%d: %s, serial %s\n", i, line.Adapters().Text(i).c_str(),
                  line.Adapters().Descriptor(i)->SerialNumber.c_str());
    if (found == 0) {
      std::fprintf(stderr, "parsec-line: no NI-01 adapter found\n");
      return kUsage;
    }
    return kDone;
  }
  if (!line.Open()) {
    std::fprintf(stderr, "parsec-line: no NI-01 adapter found, or it could not be opened\n");
    return kUsage;
  }
  return RunOperation(line, op, address, card, attrs, mode, when, block, buffer);
}

// One operation on an open line; the arguments are checked already.
int RunOperation(nc::T485Protocol& line, const std::string& op, std::uint8_t address, std::uint32_t card,
                 const std::uint8_t (&attrs)[3], std::int32_t mode, nc::TDateTime when, const std::string& block,
                 const std::string& buffer) {
  // The prefix of every message about a single controller; set-time writes to the broadcast
  // address and says "all controllers" instead.
  const std::string at = "controller " + std::to_string(address);
  if (op == "reset-cards")
    return Report(line.ResetCards(address), at + ": cards cleared",
                  at + ": no answer, cards not cleared");
  if (op == "upload-card") {
    char text[16];
    // The card is shown as eight upper-case hex digits, 305419896 as 12345678, which with the
    // terminator fits the buffer.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(card));
    return Report(line.UploadCard(address, card, attrs[0], attrs[1], attrs[2]),
                  at + ": card " + text + " uploaded", at + ": no answer, card not uploaded");
  }
  if (op == "set-mode")
    return Report(line.SetMode(address, mode), at + ": mode " + std::to_string(mode) + " set",
                  at + ": mode " + std::to_string(mode) + " not set (unknown mode or no answer)");
  if (op == "set-time")
    return Report(line.SetDateTime(nc::kBroadcastAddress, when),
                  "all controllers: clock set to " + nc::DateTimeToText(when),
                  "all controllers: clock not set (write failed)");
  if (op == "status") {
    nc::TCtrlStatusBytes s;
    if (!line.ReadStatus(address, s)) return Report(false, "", at + ": no status answer");
    std::printf("%s: status read\n  bit 2 or 3: %s\n  bit 12: %s\n  bit 13: %s\n", at.c_str(),
                s.Flag23 ? "set" : "clear", s.Flag12 ? "set" : "clear", s.Flag13 ? "set" : "clear");
    return kDone;
  }
  if (op == "read-event") {
    int code = 0;
    std::string cardText;
    nc::TDateTime time = 0;
    // Once the read succeeds the event is off the controller, so each path below reports where it
    // went: discarded, not of a kind the buffer keeps, stored, or not stored with kFailed.
    if (!line.ReadEvent(address, code, cardText, time))
      return Report(false, "", at + ": no event (or no answer)");
    std::printf("%s: event code %d (0x%02X) at %s, %s\n", at.c_str(), code, code,
                nc::DateTimeToText(time).c_str(),
                cardText.empty() ? "without card" : ("card " + cardText).c_str());
    if (buffer.empty()) {
      std::printf("%s: event discarded\n", at.c_str());
      return kDone;
    }
    // Only codes IsStoredEvent accepts go into the buffer; other kinds are printed and still count
    // as kDone.
    if (!nc::IsStoredEvent(static_cast<std::uint8_t>(code))) {
      std::printf("%s: not a kind of event the buffer keeps\n", at.c_str());
      return kDone;
    }
    // As the driver's polling stores it.
    nc::TEvent event;
    // ControllerID is the address as decimal text, address 5 giving "5".
    event.ControllerID = std::to_string(unsigned(address));
    event.EventTime = time;
    event.EventCode = static_cast<std::uint8_t>(code);
    event.Card = cardText;
    try {
      nc::TTransactBase store;
      store.SetFolder(buffer);
      store.StoreEvent(event);
    } catch (const nc::DriverError& e) {
      std::fprintf(stderr, "parsec-line: the event above is NOT in the buffer: %s\n", e.what());
      return kFailed;
    }
    std::printf("%s: event kept in %s\n", at.c_str(), buffer.c_str());
    return kDone;
  }
  if (op == "scan") {
    // The progress line only where somebody watches it.
    const bool terminal = NC_ISATTY(NC_FILENO(stdout)) != 0;
    std::vector<nc::TScanFound> found;
    // The callback returns true after every address, so nothing here stops the scan early.
    nc::ScanLine(line, found, [terminal](int done, int total) {
      if (terminal) {
        std::printf("\rscanning: address %d of %d", done, total);
        std::fflush(stdout);
      }
      return true;
    });
    // Overwrites the progress line with 40 spaces and returns the cursor to the start of the line,
    // so the results begin on a clean line.
    if (terminal) std::printf("\r%40s\r", "");
    for (const nc::TScanFound& f : found)
      std::printf("controller %u: bit 2 or 3 %s, bit 12 %s, bit 13 %s\n", unsigned(f.address),
                  f.status.Flag23 ? "set" : "clear", f.status.Flag12 ? "set" : "clear",
                  f.status.Flag13 ? "set" : "clear");
    // The plural s is dropped only for exactly one controller; kScanAddresses - 1 is the last
    // address scanned, 126 as the usage text says.
    std::printf("%u controller%s answered at addresses 0 to %d\n", unsigned(found.size()),
                found.size() == 1 ? "" : "s", nc::kScanAddresses - 1);
    return kDone;
  }
  if (op == "request-config")
    return Report(line.RequestConfiguration(address),
                  at + ": configuration requested; it follows as events 0x5A, 0x5B, 0x5C",
                  at + ": no answer to the configuration request");
  // write-config is the only operation left, because Run refused every other name before the line
  // was opened.
  return Report(line.WriteConfiguration(address, block),
                at + ": configuration of " + std::to_string(block.size()) + " bytes written",
                at + ": no answer, configuration not written");
}

}  // namespace

// Run returns kDone, kFailed or kUsage itself, printing its own message for the kUsage cases; only
// a UsageError reaches this handler.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "parsec-line: %s\n%s", e.message.c_str(), kUsageText);
    return kUsage;
  }
}
