// Writes the store target's seeds into the folder given: tables the store wrote (full,
// empty, with deleted and damaged rows, without index) and indexes shaped to hurt.
// Each seed: a byte of steps, the table's length (16 bits), the table, the index.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "event_store/HostileIndex.h"
#include "event_store/EventBuffer.h"

namespace {

// A file that cannot be opened reads as an empty string, because the stream iterators of a failed
// stream compare equal at once.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The length goes low byte first, so a 300-byte table is written as 0x2C, 0x01; a table must stay
// under 65536 bytes for its length to fit the two bytes the store target reads.
void Seed(const std::filesystem::path& out, const std::string& name, std::uint8_t steps, const std::string& table,
          const std::string& index) {
  std::string bytes(1, static_cast<char>(steps));
  bytes += static_cast<char>(table.size() & 0xFF);
  bytes += static_cast<char>(table.size() >> 8);
  bytes += table + index;
  std::ofstream(out / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder, is accepted; anything else exits with 2.
  if (argc != 2) return 2;
  const std::filesystem::path out(argv[1]);
  std::filesystem::create_directories(out);
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "nc_fuzz_seeds";
  // The work folder is emptied first so that PrepareTable starts from no files and every run
  // writes the same seeds.
  std::filesystem::remove_all(work);
  nc::TTransactBase store;
  store.SetFolder(work.string());
  store.SetCapacity(8);
  store.PrepareTable();
  Seed(out, "empty", 0, Read(store.TableFileName()), Read(store.IndexFileName()));
  // Twelve events over controllers 0 to 3 and January 1 to 12; every third one (n = 0, 3, 6, 9)
  // has no card.
  for (int n = 0; n < 12; ++n) {
    nc::TEvent e;
    e.ControllerID = std::to_string(n % 4);
    e.EventTime = nc::EncodeDateTime(2013, 1, 1 + n, 8, n, 0);
    e.EventCode = static_cast<std::uint8_t>(n % 2 ? 64 : 20);
    e.Card = n % 3 ? "0000ABCD" : "";
    store.StoreEvent(e);
  }
  const std::string table = Read(store.TableFileName()), index = Read(store.IndexFileName());
  // In the store target, steps 0x13 gives a capacity of 1 + 0x13 % 8 = 4 below the twelve rows
  // held, and its 0x10 bit makes that target remove events.
  Seed(out, "full", 0x13, table, index);
  // An empty index makes the store target write no index file at all.
  Seed(out, "no_index", 0x05, table, "");
  std::string torn = table;
  torn[torn.size() - 1 - 36] = 'X';  // the mark of the last row
  Seed(out, "damaged_mark", 0x02, torn, index);
  // The table loses its last 50 bytes while the index still describes the whole of it.
  Seed(out, "cut_short", 0x01, table.substr(0, table.size() - 50), index);
  const struct {
    const char* name;
    nc::test::THostileShape shape;
  } shapes[] = {{"one_child_many_times", nc::test::THostileShape::OneChildManyTimes},
                {"shared_leaves", nc::test::THostileShape::SharedLeaves},
                {"deep_chain", nc::test::THostileShape::DeepChain}};
  // Each shape is applied to each of the two tags, on a fresh copy of the full index every time,
  // giving six seeds with steps 0x07, capacity 8 and no removal.
  for (const auto& s : shapes)
    for (int tag = 0; tag < 2; ++tag) {
      std::vector<char> bytes(index.begin(), index.end());
      nc::test::MakeHostile(bytes, tag, s.shape, 3);
      Seed(out, std::string(s.name) + "_tag" + std::to_string(tag), 0x07, table, std::string(bytes.begin(), bytes.end()));
    }
  // The work folder is removed again so that no table or index stays behind.
  std::filesystem::remove_all(work);
  return 0;
}
