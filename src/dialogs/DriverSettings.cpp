/*
 * Converts controller rows to and from the controller list's text, checks the server fields and
 * the codes before OK, and names the connections the operator sees. Each conversion builds its own
 * TACList, so no state is shared between calls. ServerAddressProblem trims the text and asks
 * IsServerHost, which picks the IPv6, IPv4 or host-name check from the text's form; only when that
 * fails does HoldsAPort choose between the two messages. TPageConnectionDriver names its link and
 * builds its notice from ConnectionName through RunningConnectionNotice.
 */
#include "automation/DeviceInfo.h"
#include "dialogs/DriverSettings.h"

#include "access_control/ControllerList.h"
#include "automation/TextConversion.h"
#include "dialogs/ControllerDialog.h"
#include "link/TcpLink.h"

namespace nc {

std::vector<std::string> RowDisplay(const TDeviceItem& item) {
  return {item.Code, item.Name, item.ReaderIn ? "True" : "False", item.ReaderOut ? "True" : "False"};
}

// The list's text form is the controller list's own: read and written by TACList.
std::vector<TDeviceItem> LoadControllerList(const std::string& text) {
  TACList list;
  list.LoadFromText(text);
  std::vector<TDeviceItem> rows;
  // Rows keep the list's order; the code stays text exactly as the list holds it.
  for (const TACItem& item : list.All()) rows.push_back({item.ID, item.Name, item.ReaderIn, item.ReaderOut});
  return rows;
}

std::string ControllerListText(const std::vector<TDeviceItem>& rows) {
  TACList list;
  // Rows are added in order, so the saved text lists them as the dialog shows them.
  for (const TDeviceItem& row : rows) list.Add() = {row.Code, row.Name, row.ReaderIn, row.ReaderOut};
  return list.SaveToText();
}

namespace {

const char kAddressEmpty[] = "Укажите в поле «IP адрес» имя или адрес сервера.";
const char kAddressWrong[] =
    "В поле «IP адрес» укажите имя сервера, IPv4 адрес (четыре числа от 0 до 255 через точку) или IPv6 адрес.";
const char kAddressWithPort[] = "В поле «IP адрес» указывается только адрес сервера: порт укажите в поле «IP порт».";
const char kPortWrong[] = "В поле «IP порт» укажите число от 1 до 65535.";

// Empty text is never all of anything, so an empty part, label or port fails every check that uses
// this.
bool AllOf(const std::string& text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

const char kDigits[] = "0123456789";
const char kHexEitherCase[] = "0123456789abcdefABCDEF";

// Empty parts are kept: "1..2" gives "1", "", "2", and "" gives one empty part, so n separators
// always give n+1 parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Four decimal parts 0..255.
bool IsIPv4(const std::string& text) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts)
    if (!AllOf(part, kDigits) || part.size() > 3 || std::stoi(part) > 255) return false;
  return true;
}

// Groups of one to four hexadecimal digits between colons, the last two may be an IPv4
// address; how many 16-bit groups that makes.
bool IPv6Groups(const std::string& text, bool ipv4Tail, int& count) {
  count = 0;
  // An empty side of "::" counts no groups: "::1" has 0 on the left and 1 on the right.
  if (text.empty()) return true;
  const std::vector<std::string> parts = Split(text, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (ipv4Tail && i + 1 == parts.size() && parts[i].find('.') != std::string::npos) {
      if (!IsIPv4(parts[i])) return false;
      count += 2;
    } else if (AllOf(parts[i], kHexEitherCase) && parts[i].size() <= 4) {
      count += 1;
    } else {
      return false;
    }
  }
  return true;
}

// Eight groups, or fewer with one "::"; a zone after "%" is passed over.
bool IsIPv6(std::string text) {
  const std::size_t zone = text.find('%');
  if (zone != std::string::npos) {
    if (!AllOf(text.substr(zone + 1), "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._-"))
      return false;
    text.erase(zone);
  }
  const std::size_t gap = text.find("::");
  int left = 0, right = 0;
  // Without "::" the groups must come to eight. The tail flag is true because an IPv4 tail also
  // works here: six groups plus a dotted part make 6 + 2 = 8.
  if (gap == std::string::npos) return IPv6Groups(text, true, left) && left == 8;
  if (text.find("::", gap + 1) != std::string::npos) return false;
  // The "::" stands for at least one group, so both sides together may hold seven at most; a
  // second "::" (including ":::") is refused.
  return IPv6Groups(text.substr(0, gap), false, left) && IPv6Groups(text.substr(gap + 2), true, right) &&
         left + right <= 7;
}

// Labels of letters, digits and hyphens, none starting or ending with a hyphen; the
// last one not all digits (that would be a dotted address gone wrong).
bool IsHostName(std::string text) {
  // A trailing dot is dropped before the 253-character limit is checked.
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text.size() > 253) return false;
  const std::vector<std::string> labels = Split(text, '.');
  for (const std::string& label : labels) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!AllOf(label, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-")) return false;
  }
  return !AllOf(labels.back(), kDigits);
}

bool IsServerHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return IsIPv6(host.substr(1, host.size() - 2));
  if (host.find(':') != std::string::npos) return IsIPv6(host);
  if (AllOf(host, "0123456789.")) return IsIPv4(host);
  return IsHostName(host);
}

// "host:port" or "[v6]:port" typed into the address field.
bool HoldsAPort(const std::string& text) {
  // The last colon splits off the port: "host:8080" leaves "host", and "[::1]:80" leaves "[::1]".
  // An unbracketed host that still holds a colon is not read as having a port.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || !AllOf(text.substr(colon + 1), kDigits)) return false;
  const std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return IsIPv6(host.substr(1, host.size() - 2));
  return host.find(':') == std::string::npos && IsServerHost(host);
}

bool SameCode(const std::string& a, const std::string& b) {
  std::int32_t x = 0, y = 0;
  // Two codes that both parse are compared as numbers, so "01" and "1" count as one code;
  // otherwise they are compared as text by SameTextAnsi.
  if (TryControllerCode(a, x) && TryControllerCode(b, y)) return x == y;
  return SameTextAnsi(a, b);
}

}  // namespace

std::string ServerAddressProblem(const std::string& typed) {
  const std::string address = WithoutOuterBlanks(typed);
  if (address.empty()) return kAddressEmpty;
  if (IsServerHost(address)) return std::string();
  // Only reached for an address that is not a host; it tells a port typed into the field apart
  // from an address that is simply wrong.
  return HoldsAPort(address) ? kAddressWithPort : kAddressWrong;
}

std::string ServerPortProblem(const std::string& typed) {
  const std::string port = WithoutOuterBlanks(typed);
  // At most five digits before stoi; the range then refuses "0" and "65536".
  if (!AllOf(port, kDigits) || port.size() > 5) return kPortWrong;
  const int number = std::stoi(port);
  return number >= 1 && number <= 65535 ? std::string() : kPortWrong;
}

std::string ServerFieldsProblem(const std::string& address, const std::string& port) {
  const std::string problem = ServerAddressProblem(address);
  return problem.empty() ? ServerPortProblem(port) : problem;
}

std::string DuplicateCodeProblem(const std::vector<TDeviceItem>& rows, int& first, int& second) {
  // For each later row, every earlier row is tried in turn. With codes 5, 7, 5 the result is first
  // 0 and second 2, and the message names rows 1 and 3.
  for (std::size_t j = 1; j < rows.size(); ++j)
    for (std::size_t i = 0; i < j; ++i) {
      if (!SameCode(rows[i].Code, rows[j].Code)) continue;
      first = static_cast<int>(i);
      second = static_cast<int>(j);
      return "Код " + rows[j].Code + " указан у двух контроллеров: «" + rows[i].Name + "» (строка " +
             std::to_string(i + 1) + ") и «" + rows[j].Name + "» (строка " + std::to_string(j + 1) +
             "). У каждого контроллера должен быть свой код.";
    }
  return std::string();
}

std::string ConnectionName(const TLinkChoice& connection) {
  // Every type other than the serial server is shown under the one fixed name.
  if (connection.InterfaceType != TLinkChoice::kSerialServer) return "NI-01";
  TServerEndpoint endpoint;
  if (ParseServerEndpoint(connection.Address, connection.Port, endpoint)) return "сервер " + endpoint.Text();
  // When the fields do not parse, the trimmed text is shown as typed.
  return "сервер " + WithoutOuterBlanks(connection.Address) + ":" + WithoutOuterBlanks(connection.Port);
}

bool SameSettings(const TSettingsOnScreen& a, const TSettingsOnScreen& b) {
  const bool server = a.Connection.InterfaceType == TLinkChoice::kSerialServer;
  if (server != (b.Connection.InterfaceType == TLinkChoice::kSerialServer)) return false;
  // The server's fields count only when both sides chose the server, and they are compared after
  // trimming; the list text must match exactly.
  if (server && (WithoutOuterBlanks(a.Connection.Address) != WithoutOuterBlanks(b.Connection.Address) ||
                 WithoutOuterBlanks(a.Connection.Port) != WithoutOuterBlanks(b.Connection.Port)))
    return false;
  return a.ControllersList == b.ControllersList;
}

std::string TPageConnectionDriver::LinkName() const {
  // While the driver is connected, its running connection is the one in use, not the page's.
  return ConnectionName(Connected() ? driver_.Connection() : onPage_);
}

std::string RunningConnectionNotice(bool enabled, const TLinkChoice& running, const TLinkChoice& onPage,
                                    const std::string& what) {
  if (!enabled) return std::string();
  const std::string runningName = ConnectionName(running);
  const std::string chosen = ConnectionName(onPage);
  // The two are compared by name, so equal trimmed or parsed fields give no notice.
  if (runningName == chosen) return std::string();
  return "Драйвер включен и работает через " + runningName + ". " + what +
         " пойдёт через это подключение, а не через выбранное на странице «Подключение»: " + chosen + ".";
}

std::string TPageConnectionDriver::LinkNotice() const {
  return RunningConnectionNotice(Connected(), driver_.Connection(), onPage_, "Настройка контроллера");
}

std::string NextFreeCode(const std::vector<TDeviceItem>& rows) {
  for (int code = 1; code <= 10000; ++code) {
    const std::string candidate = std::to_string(code);
    bool taken = false;
    // The comparison is by text, so a row coded "01" does not take 1.
    for (const TDeviceItem& row : rows) taken = taken || SameTextAnsi(row.Code, candidate);
    if (!taken) return candidate;
  }
  return std::string();
}

TModelInfoTexts ModelInfoTexts(const TDeviceInfoStruct& info) {
  TModelInfoTexts t;
  t.Caption = info.ModelName;
  t.ModelName = info.ModelName;
  // Caption, ModelName and Model all carry the model name.
  t.Version = VersionText(info.VersionMajor, info.VersionMinor, info.VersionBuild);
  t.Web = info.DeveloperWeb;
  t.Type = info.EquipmentType;
  t.Model = info.ModelName;
  t.Developer = info.DeveloperName;
  t.Description = info.Description;
  t.Contact = ContactText(info.DeveloperEmail, info.DeveloperWeb, info.DeveloperPhone, info.DeveloperAddress);
  return t;
}

}  // namespace nc
