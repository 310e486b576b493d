/*
 * Computes what the line views show, touching no window. TScanSession::Run opens a configuration
 * link through the page's connection only when the driver is not already connected. It then runs
 * the driver's line scan, reporting progress to the view, and closes any link it opened on the way
 * out. Any failure code or exception becomes the text the operator reads. The text builders,
 * AddFoundControllers and the health helpers then turn the outcome or a line snapshot into
 * messages, new controller rows and table rows.
 */
#include "dialogs/LineScanDialog.h"

#include <algorithm>
#include <exception>

#include "automation/ScopeExit.h"
#include "dialogs/ControllerDialog.h"

namespace nc {

namespace {

// Puts ", " before every address except the first, in the given order: {3, 17} gives "3, 17", and
// an empty list gives "".
std::string AddressList(const std::vector<int>& addresses) {
  std::string text;
  for (const int address : addresses) text += (text.empty() ? "" : ", ") + std::to_string(address);
  return text;
}

// The highest address a scan asks.
std::string LastAddress(int total) { return std::to_string(total - 1); }

}  // namespace

TScanOutcome TScanSession::Run() {
  TScanOutcome outcome;
  outcome.Total = kScanAddresses;
  // Opened through the page's connection, closed again, only when the host has not
  // enabled the driver.
  TPageConnectionDriver link(driver_, onPage_);
  // Decided before anything opens. Only a driver the host has not connected gets a link opened
  // (and later closed) here, so a running connection is left as it was found.
  const bool ownLink = !driver_.Connected();
  std::string failure;
  try {
    // Closed also when opening failed half-way.
    const auto close = make_scope_exit([&] {
      // A connection the host is running is never closed by the scan.
      if (!ownLink) return;
      try {
        link.CloseLink();
      } catch (const std::exception&) {
        // The scan's own outcome is what the operator must hear of.
      }
    });
    if (ownLink) {
      std::string text;
      outcome.Code = link.OpenLink(text);
      // The driver's own text is used first; an empty one falls back to the text for the code. A
      // nonzero code also skips the scan below.
      if (outcome.Code != 0) failure = text.empty() ? driver_.ErrorText(outcome.Code) : text;
    }
    if (outcome.Code == 0) {
      std::vector<TScanFound> found;
      // The driver lists an address before it tells the progress past it.
      outcome.Code = driver_.ScanLine(
          [&](int done, int total) {
            // Asked records how far the scan got, even if it is later stopped. Returning false
            // tells the driver to stop after this address. found.size() is the count found so far,
            // because the driver lists an address before reporting progress past it.
            outcome.Asked = done;
            outcome.Stopped = !view_.Progress(done, total, static_cast<int>(found.size()));
            return !outcome.Stopped;
          },
          found);
      // Copied even when ScanLine failed or was stopped, so a partial scan still reports what
      // answered.
      for (const TScanFound& entry : found) outcome.Found.push_back(entry.address);
      if (outcome.Code != 0) failure = driver_.ErrorText(outcome.Code);
    }
  } catch (const std::exception& e) {
    // Any exception becomes code -1 with its message, so callers only need to check Code.
    outcome.Code = -1;
    failure = e.what();
  }
  if (outcome.Code != 0) {
    const std::string name = link.LinkName();
    // The link's name goes on its own line when it has one: failure "X" with name "N" reads
    // "X\nПодключение: N".
    outcome.Failure = name.empty() ? failure : failure + "\nПодключение: " + name;
  }
  return outcome;
}

std::string ScanProgressText(int done, int total, int found) {
  // Before the first address, only the range is named: a total of 128 gives 0–127.
  if (done <= 0) return "Поиск контроллеров на адресах 0–" + LastAddress(total) + ".";
  // done counts the addresses asked, so the last one asked is done − 1: 38 of 128 reads "0–37 из
  // 0–127".
  return "Опрошены адреса 0–" + std::to_string(done - 1) + " из 0–" + LastAddress(total) +
         ". Найдено контроллеров: " + std::to_string(found) + ".";
}

std::string ScanResultText(const TScanOutcome& outcome, const std::vector<int>& added) {
  std::string text;
  // A stopped scan first says how far it got, then gives the same found and added lines as a full
  // scan.
  if (outcome.Stopped)
    text = "Поиск остановлен: опрошены адреса 0–" + std::to_string(outcome.Asked - 1) + " из 0–" +
           LastAddress(outcome.Total) + ".\n";
  if (outcome.Found.empty()) return text + "Контроллеры не найдены.";
  text += "Найдено контроллеров: " + std::to_string(outcome.Found.size()) +
          (outcome.Found.size() == 1 ? " (адрес " : " (адреса ") + AddressList(outcome.Found) + ").\n";
  // Everything that answered was already in the list.
  if (added.empty()) return text + "Все они уже есть в списке.";
  text += (added.size() == 1 ? "В список добавлен: " : "В список добавлены: ") + AddressList(added) + ".";
  return text + "\nИмена новых контроллеров можно изменить кнопкой «Редактировать».";
}

std::string ScanLinkNotice(const ISettingsDriver& driver, const TLinkChoice& onPage) {
  return RunningConnectionNotice(driver.Connected(), driver.Connection(), onPage, "Поиск контроллеров");
}

std::vector<int> AddFoundControllers(std::vector<TDeviceItem>& rows, const std::vector<int>& found) {
  // Sorting and removing duplicates give one row per address, in ascending order: found {5, 2, 5}
  // becomes {2, 5}.
  std::vector<int> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<int> added;
  for (const int address : sorted) {
    // A row counts as listed only when TryControllerCode parses its Code to the same number. A row
    // whose code does not parse never blocks an address.
    const bool listed = std::any_of(rows.begin(), rows.end(), [address](const TDeviceItem& row) {
      std::int32_t code = 0;
      return TryControllerCode(row.Code, code) && code == address;
    });
    if (listed) continue;
    TDeviceItem row;
    row.Code = std::to_string(address);
    // Address 7 becomes Code "7" and Name "Контроллер 7".
    row.Name = "Контроллер " + row.Code;
    rows.push_back(row);
    added.push_back(address);
  }
  // Only the addresses new to rows, ascending; ScanResultText reports these as added.
  return added;
}

const char* HealthColumnCaption(int column) {
  static const char* const kCaptions[kHealthColumns] = {"Адрес",    "Наименование", "Состояние",        "Последний ответ",
                                                        "Обменов", "Событий",      "Ответов с ошибкой", "Ответов «занят»"};
  // A column outside 0..kHealthColumns−1 gets an empty caption instead of an index past the table.
  return column >= 0 && column < kHealthColumns ? kCaptions[column] : "";
}

std::vector<THealthRow> HealthRows(const TLineSnapshot& figures) {
  std::vector<THealthRow> rows;
  for (const TControllerFigures& f : figures.Rows) {
    THealthRow row;
    row.State = f.State;
    // The cells follow the order of HealthColumnCaption. State is kept separately for the row's
    // mark.
    row.Cells = {std::to_string(f.Address),
                 f.Name,
                 StateWord(f.State),
                 LastAnswerText(f),
                 std::to_string(f.Exchanges),
                 std::to_string(f.Events),
                 std::to_string(f.Refused),
                 std::to_string(f.Busy)};
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string HealthPageText(bool enabled, const TLineHealthNow& health) {
  // While the driver is not enabled, health is not read and a fixed sentence is shown.
  if (!enabled) return "Драйвер не включен. Состояние линии показывается, пока драйвер включен и опрашивает контроллеры.";
  return HealthMessage(health.Code, health.Sentence);
}

}  // namespace nc
