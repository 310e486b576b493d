// The dBase IV production index, read and written in place. The parts of this file, in
// the order a reader meets them:
//
//   - Layout constants and small helpers: where the header, the tag table and the
//     nodes' entries lie, a node's item length and key count, the check's hash, and
//     each block's own check (BlockCheck).
//   - TagEntries: the entries a tag holds for a list of rows (sorted; unique tags keep
//     the first row of each key). The one rule both Build and the checks go by.
//   - The cover (header bytes 48..55): CoverCheck over the page count, the tags' roots
//     (Roots, the one place they are gathered), the row count and the last row's keys;
//     Covers and WriteCover.
//   - Build: a whole index at once. Each tag's leaves are filled in key order, then
//     branch levels above them until one root is left; then the file header, the tag
//     table (a binary tree by name), each tag's header, and every node (EncodeNode).
//   - Open: reads the header and tag table and checks them against the expected tags.
//   - Blocks: ReadNode (which refuses a block whose check does not match it),
//     WriteNode, Allocate (one block at the end of the file), and the header fields a
//     growing file rewrites (WriteFileHeader, WriteTagPageCounts).
//   - Insert: the key of a newly appended row, down one path of the tree (InsertInto),
//     splitting full nodes on the way back up; a split root gets a new root above it.
//   - Walk and ReadTag: every block of a tag, checked for place, order and depth, for
//     the consistency report.
//   - Find and FindIn: the entries between two keys, visiting only the blocks that can
//     hold them, for the store's selections.
//
// The keys themselves are not made here: the caller gives each row's key for each tag
// (the event table's RowKey); Insert only pads a key to the tag's length.
#include "event_store/MdxIndex.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "automation/TextConversion.h"
#include "event_store/DbfTable.h"

namespace nc {

namespace {

constexpr std::uint32_t kHeaderPages = 4;           // file header and tag table
constexpr std::size_t kTagTableAt = 544;
constexpr std::size_t kTagEntrySize = 32;
constexpr std::size_t kMaxTags = 47;
constexpr std::size_t kNodeEntriesAt = 8;
constexpr unsigned char kKeyFormatField = 0x10;
constexpr unsigned char kKeyFormatUnique = 0x40;
constexpr std::size_t kCoverAt = 48;
// Header bytes 56..59: present when every node block carries its check in its last four
// bytes, which no entry reaches (MaxKeys leaves them out).
constexpr std::size_t kChecksMarkAt = 56;
constexpr unsigned char kChecksMark[4] = {'B', 'C', 'K', '1'};
constexpr std::size_t kBlockCheckAt = TMdxIndex::kBlockSize - 4;
constexpr int kDeepest = 32;

std::uint32_t Fnv(std::uint32_t h, const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

std::uint16_t ItemLength(std::uint16_t keyLength) {
  return static_cast<std::uint16_t>((keyLength + 4 + 3) / 4 * 4);
}

// Room for the count, the spare word, the items, the closing pointer and the block's
// check. For the event table's tags (items of 16 and 20 bytes) the same count as
// without the check.
std::uint16_t MaxKeys(std::uint16_t itemLength) {
  return static_cast<std::uint16_t>((TMdxIndex::kBlockSize - kNodeEntriesAt - 4 - 4) / itemLength);
}

// A node block's check: its page and its bytes up to the closing pointer. A block
// changed in place (an entry pointed elsewhere, dropped, a key rewritten) or copied to
// another page no longer matches it.
std::uint32_t BlockCheck(std::uint32_t page, const unsigned char* b, std::uint32_t count, std::uint16_t itemLength) {
  unsigned char n[4];
  PutU32(n, page);
  const std::uint32_t h = Fnv(2166136261u, n, 4);
  return Fnv(h, b, kNodeEntriesAt + std::size_t(count) * itemLength + 4);
}

std::uint64_t PageOffset(std::uint32_t page) { return std::uint64_t(page) * TMdxIndex::kPageSize; }

std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::vector<TMdxEntry> TMdxIndex::TagEntries(const TMdxTagDef& tag, std::vector<TMdxEntry> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TMdxEntry& a, const TMdxEntry& b) {
    return a.Key < b.Key || (a.Key == b.Key && a.Recno < b.Recno);
  });
  if (tag.Unique) {
    auto last = std::unique(rows.begin(), rows.end(),
                            [](const TMdxEntry& a, const TMdxEntry& b) { return a.Key == b.Key; });
    rows.erase(last, rows.end());
  }
  return rows;
}

std::uint32_t TMdxIndex::CoverCheck(std::uint32_t pages, const std::vector<std::uint32_t>& roots,
                                    std::uint32_t rows, const std::vector<std::string>& lastKeys) {
  unsigned char n[4];
  std::uint32_t h = 2166136261u;
  PutU32(n, rows);
  h = Fnv(h, n, 4);
  PutU32(n, pages);
  h = Fnv(h, n, 4);
  for (std::uint32_t root : roots) {
    PutU32(n, root);
    h = Fnv(h, n, 4);
  }
  for (const std::string& key : lastKeys) {
    PutU32(n, static_cast<std::uint32_t>(key.size()));
    h = Fnv(Fnv(h, n, 4), key.data(), key.size());
  }
  return h;
}

std::vector<std::uint32_t> TMdxIndex::Roots(const std::vector<Tag>& tags) {
  std::vector<std::uint32_t> roots;
  for (const Tag& tag : tags) roots.push_back(tag.root);
  return roots;
}

bool TMdxIndex::Covers(std::uint32_t rows, const std::vector<std::string>& lastKeys) const {
  return checked_ && cover_.Rows == rows && cover_.Check == CoverCheck(pages_, Roots(tags_), rows, lastKeys);
}

bool TMdxIndex::WriteCover(std::uint32_t rows, const std::vector<std::string>& lastKeys) {
  TMdxCover cover{rows, CoverCheck(pages_, Roots(tags_), rows, lastKeys)};
  unsigned char b[8];
  PutU32(b, cover.Rows);
  PutU32(b + 4, cover.Check);
  if (!file_->WriteAt(kCoverAt, b, sizeof b)) return false;
  cover_ = cover;
  return true;
}

bool TMdxIndex::Build(TFile& file, const std::string& tableName, const std::vector<TMdxTagDef>& tags,
                      const std::vector<std::vector<TMdxEntry>>& entries, std::string& error,
                      std::uint32_t rows, const std::vector<std::string>& lastKeys) {
  if (tags.empty() || tags.size() > kMaxTags || entries.size() != tags.size()) {
    error = "bad tag list";
    return false;
  }
  std::uint32_t pages = kHeaderPages;
  auto allocate = [&pages]() {
    const std::uint32_t page = pages;
    pages += kBlockSize / kPageSize;
    return page;
  };
  struct Placed {
    std::uint32_t page;
    Node node;
  };
  std::vector<Placed> nodes;
  std::vector<Tag> built;
  for (std::size_t t = 0; t < tags.size(); ++t) {
    Tag tag;
    tag.def = tags[t];
    tag.itemLength = ItemLength(tag.def.KeyLength);
    tag.maxKeys = MaxKeys(tag.itemLength);
    tag.headerPage = allocate();
    // Leaves filled up; then branch levels until one node is left.
    std::vector<std::pair<std::uint32_t, std::string>> level;  // page, greatest key
    const std::vector<TMdxEntry>& list = entries[t];
    std::size_t i = 0;
    do {
      Placed leaf{allocate(), Node{}};
      for (std::size_t n = 0; n < tag.maxKeys && i < list.size(); ++n, ++i) {
        leaf.node.keys.push_back(list[i].Key);
        leaf.node.ptrs.push_back(list[i].Recno);
      }
      level.emplace_back(leaf.page, leaf.node.keys.empty() ? std::string() : leaf.node.keys.back());
      nodes.push_back(std::move(leaf));
    } while (i < list.size());
    while (level.size() > 1) {
      const std::size_t fan = tag.maxKeys + 1u;
      std::vector<std::size_t> sizes((level.size() + fan - 1) / fan, fan);
      sizes.back() = level.size() - fan * (sizes.size() - 1);
      if (sizes.back() == 1) {  // no branch with a single child
        --sizes[sizes.size() - 2];
        ++sizes.back();
      }
      std::vector<std::pair<std::uint32_t, std::string>> upper;
      std::size_t k = 0;
      for (std::size_t size : sizes) {
        Placed branch{allocate(), Node{}};
        branch.node.leaf = false;
        for (std::size_t n = 0; n < size; ++n, ++k) {
          branch.node.ptrs.push_back(level[k].first);
          if (n + 1 < size) branch.node.keys.push_back(level[k].second);
        }
        upper.emplace_back(branch.page, level[k - 1].second);
        nodes.push_back(std::move(branch));
      }
      level.swap(upper);
    }
    tag.root = level.front().first;
    built.push_back(tag);
  }

  std::vector<unsigned char> buf(PageOffset(pages), 0);
  unsigned char* h = buf.data();
  h[0] = 2;
  TodayBytes(h + 1);
  const std::string name = Upper(tableName);
  std::memcpy(h + 4, name.data(), std::min<std::size_t>(name.size(), 15));
  PutU16(h + 20, kBlockSize / kPageSize);
  PutU16(h + 22, kBlockSize);
  h[24] = 1;                                   // production index
  h[25] = kMaxTags + 1;
  h[26] = kTagEntrySize;
  PutU16(h + 28, static_cast<std::uint16_t>(built.size()));
  PutU32(h + 32, pages);
  PutU32(h + 36, 0);                           // no free block list
  PutU32(h + 40, 0);
  TodayBytes(h + 44);
  PutU32(h + kCoverAt, rows);
  PutU32(h + kCoverAt + 4, CoverCheck(pages, Roots(built), rows, lastKeys));
  std::memcpy(h + kChecksMarkAt, kChecksMark, sizeof kChecksMark);
  // Tag table: the entries also form a binary tree by name (threads are entry numbers
  // from 1; 0 = none).
  for (std::size_t t = 0; t < built.size(); ++t) {
    unsigned char* e = h + kTagTableAt + t * kTagEntrySize;
    PutU32(e, built[t].headerPage);
    const std::string tagName = Upper(built[t].def.Name);
    std::memcpy(e + 4, tagName.data(), std::min<std::size_t>(tagName.size(), 10));
    e[15] = kKeyFormatField;
    e[19] = 0x02;
    e[20] = 'C';
    if (t == 0) continue;
    std::size_t at = 0;
    for (;;) {
      unsigned char* parent = h + kTagTableAt + at * kTagEntrySize;
      const bool less = tagName < Upper(built[at].def.Name);
      unsigned char& thread = parent[less ? 16 : 17];
      if (thread == 0) {
        thread = static_cast<unsigned char>(t + 1);
        e[18] = static_cast<unsigned char>(at + 1);
        break;
      }
      at = thread - 1u;
    }
  }
  for (const Tag& tag : built) {
    unsigned char* th = h + PageOffset(tag.headerPage);
    PutU32(th, tag.root);
    PutU32(th + 4, pages);
    th[8] = kKeyFormatField | (tag.def.Unique ? kKeyFormatUnique : 0);
    th[9] = 'C';
    PutU16(th + 12, tag.def.KeyLength);
    PutU16(th + 14, tag.maxKeys);
    PutU16(th + 16, 0);
    PutU16(th + 18, tag.itemLength);
    th[23] = tag.def.Unique ? kKeyFormatUnique : 0;
    const std::string expr = Upper(tag.def.Expression);
    std::memcpy(th + 24, expr.data(), std::min<std::size_t>(expr.size(), 100));
  }
  for (const Placed& p : nodes) {
    const Tag* owner = nullptr;
    // Every node of a tag lies between its header and the next tag's header.
    for (const Tag& tag : built)
      if (tag.headerPage < p.page && (owner == nullptr || tag.headerPage > owner->headerPage))
        owner = &tag;
    EncodeNode(*owner, p.node, p.page, h + PageOffset(p.page));
  }
  if (!file.Truncate(0) || !file.WriteAt(0, buf.data(), buf.size())) {
    error = LastSystemError();
    return false;
  }
  return true;
}

bool TMdxIndex::Open(TFile& file, const std::vector<TMdxTagDef>& expected, std::string& problem) {
  file_ = &file;
  tags_.clear();
  std::vector<unsigned char> h(PageOffset(kHeaderPages));
  std::size_t got = 0;
  if (!file.ReadAt(0, h.data(), h.size(), got) || got != h.size()) {
    problem = "index header cut short";
    return false;
  }
  std::uint64_t size = 0;
  file.Size(size);
  pages_ = GetU32(&h[32]);
  std::memcpy(header32_, &h[32], sizeof header32_);
  cover_.Rows = GetU32(&h[kCoverAt]);
  cover_.Check = GetU32(&h[kCoverAt + 4]);
  checked_ = std::memcmp(&h[kChecksMarkAt], kChecksMark, sizeof kChecksMark) == 0;
  changedBlocks_ = 0;
  if (h[0] != 2 || GetU16(&h[20]) != kBlockSize / kPageSize || GetU16(&h[22]) != kBlockSize) {
    problem = "not an index with 1024-byte blocks";
    return false;
  }
  if (h[24] != 1) {
    problem = "not a production index";
    return false;
  }
  if (PageOffset(pages_) != size) {
    problem = "page count " + std::to_string(pages_) + " does not match the file size";
    return false;
  }
  const std::uint16_t count = GetU16(&h[28]);
  if (count != expected.size()) {
    problem = "index has " + std::to_string(count) + " tags";
    return false;
  }
  for (std::size_t t = 0; t < count; ++t) {
    const unsigned char* e = &h[kTagTableAt + t * kTagEntrySize];
    Tag tag;
    tag.def = expected[t];
    tag.headerPage = GetU32(e);
    const char* name = reinterpret_cast<const char*>(e + 4);
    if (std::string(name, strnlen(name, 11)) != Upper(expected[t].Name)) {
      problem = "tag " + std::to_string(t + 1) + " is not " + expected[t].Name;
      return false;
    }
    if (tag.headerPage < kHeaderPages || tag.headerPage + 2 > pages_) {
      problem = "tag " + expected[t].Name + ": header page out of the file";
      return false;
    }
    unsigned char th[32];
    if (!file.ReadAt(PageOffset(tag.headerPage), th, sizeof th, got) || got != sizeof th) {
      problem = "tag " + expected[t].Name + ": header unreadable";
      return false;
    }
    tag.root = GetU32(th);
    tag.itemLength = GetU16(th + 18);
    tag.maxKeys = GetU16(th + 14);
    const bool unique = (th[8] & kKeyFormatUnique) != 0 || th[23] != 0;
    if (th[9] != 'C' || GetU16(th + 12) != expected[t].KeyLength ||
        tag.itemLength != ItemLength(expected[t].KeyLength) ||
        tag.maxKeys != MaxKeys(tag.itemLength) || unique != expected[t].Unique) {
      problem = "tag " + expected[t].Name + ": key description differs";
      return false;
    }
    tags_.push_back(tag);
  }
  return true;
}

bool TMdxIndex::ReadNode(const Tag& tag, std::uint32_t page, Node& node, std::string& problem) {
  if (page < kHeaderPages || page + 2 > pages_) {
    problem = "block " + std::to_string(page) + " out of the file";
    return false;
  }
  unsigned char b[kBlockSize];
  std::size_t got = 0;
  if (!file_->ReadAt(PageOffset(page), b, sizeof b, got) || got != sizeof b) {
    problem = "block " + std::to_string(page) + " unreadable";
    return false;
  }
  const std::uint32_t count = GetU32(b);
  if (count > tag.maxKeys) {
    problem = "block " + std::to_string(page) + " holds " + std::to_string(count) + " keys";
    return false;
  }
  if (checked_ && GetU32(b + kBlockCheckAt) != BlockCheck(page, b, count, tag.itemLength)) {
    ++changedBlocks_;
    problem = "block " + std::to_string(page) + " was changed in place: its check does not match its entries";
    return false;
  }
  node.keys.resize(count);
  node.ptrs.resize(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    const unsigned char* item = b + kNodeEntriesAt + k * tag.itemLength;
    node.ptrs[k] = GetU32(item);
    node.keys[k].assign(reinterpret_cast<const char*>(item + 4), tag.def.KeyLength);
  }
  const std::uint32_t last = GetU32(b + kNodeEntriesAt + count * tag.itemLength);
  node.leaf = last == 0;
  if (!node.leaf) node.ptrs.push_back(last);
  return true;
}

void TMdxIndex::EncodeNode(const Tag& tag, const Node& node, std::uint32_t page, unsigned char* b) {
  PutU32(b, static_cast<std::uint32_t>(node.keys.size()));
  for (std::size_t k = 0; k < node.keys.size(); ++k) {
    unsigned char* item = b + kNodeEntriesAt + k * tag.itemLength;
    PutU32(item, node.ptrs[k]);
    std::memcpy(item + 4, node.keys[k].data(),
                std::min<std::size_t>(node.keys[k].size(), tag.def.KeyLength));
  }
  PutU32(b + kNodeEntriesAt + node.keys.size() * tag.itemLength, node.leaf ? 0 : node.ptrs.back());
  PutU32(b + kBlockCheckAt,
         BlockCheck(page, b, static_cast<std::uint32_t>(node.keys.size()), tag.itemLength));
}

bool TMdxIndex::WriteNode(const Tag& tag, std::uint32_t page, const Node& node) {
  unsigned char b[kBlockSize];
  std::memset(b, 0, sizeof b);
  EncodeNode(tag, node, page, b);
  return file_->WriteAt(PageOffset(page), b, sizeof b);
}

bool TMdxIndex::Allocate(std::uint32_t& page) {
  page = pages_;
  unsigned char zero[kBlockSize] = {};
  if (!file_->WriteAt(PageOffset(page), zero, sizeof zero)) return false;
  pages_ += kBlockSize / kPageSize;
  return WriteFileHeader();
}

bool TMdxIndex::WriteFileHeader() {
  PutU32(header32_, pages_);
  TodayBytes(header32_ + 12);
  return file_->WriteAt(32, header32_, sizeof header32_);
}

bool TMdxIndex::WriteTagPageCounts() {
  unsigned char n[4];
  PutU32(n, pages_);
  for (const Tag& tag : tags_)
    if (!file_->WriteAt(PageOffset(tag.headerPage) + 4, n, sizeof n)) return false;
  return true;
}

bool TMdxIndex::InsertInto(Tag& tag, std::uint32_t page, const std::string& key, std::uint32_t recno,
                           int depth, Split& split, bool& inserted, std::string& error) {
  if (depth > kDeepest) {
    error = "index tree too deep";
    return false;
  }
  Node node;
  if (!ReadNode(tag, page, node, error)) return false;
  const std::size_t n = node.keys.size();
  bool atEnd = false;
  if (node.leaf) {
    std::size_t pos;
    if (tag.def.Unique) {
      pos = std::lower_bound(node.keys.begin(), node.keys.end(), key) - node.keys.begin();
      if (pos < n && node.keys[pos] == key) return true;  // the first record keeps the key
    } else {
      pos = std::upper_bound(node.keys.begin(), node.keys.end(), key) - node.keys.begin();
    }
    atEnd = pos == n;
    node.keys.insert(node.keys.begin() + pos, key);
    node.ptrs.insert(node.ptrs.begin() + pos, recno);
    inserted = true;
  } else {
    // A unique tag looks where the key would be; otherwise the new, highest record
    // number goes after every equal key.
    std::size_t i = tag.def.Unique
                        ? std::lower_bound(node.keys.begin(), node.keys.end(), key) - node.keys.begin()
                        : std::upper_bound(node.keys.begin(), node.keys.end(), key) - node.keys.begin();
    Split child;
    if (!InsertInto(tag, node.ptrs[i], key, recno, depth + 1, child, inserted, error)) return false;
    if (!child.happened) return true;
    node.keys.insert(node.keys.begin() + i, child.leftMax);
    node.ptrs.insert(node.ptrs.begin() + i + 1, child.right);
    atEnd = i == n;
  }
  if (node.keys.size() <= tag.maxKeys) {
    if (!WriteNode(tag, page, node)) {
      error = LastSystemError();
      return false;
    }
    return true;
  }
  // Full: split. Events arrive mostly in time order, so a node that overflows at its
  // end keeps all but the last entry and the new node starts almost empty.
  const std::size_t total = node.keys.size();
  Node right;
  right.leaf = node.leaf;
  std::size_t keep;
  if (node.leaf) {
    keep = atEnd ? total - 1 : total / 2;
    right.keys.assign(node.keys.begin() + keep, node.keys.end());
    right.ptrs.assign(node.ptrs.begin() + keep, node.ptrs.end());
    split.leftMax = node.keys[keep - 1];
    node.keys.resize(keep);
    node.ptrs.resize(keep);
  } else {
    keep = atEnd ? total - 2 : total / 2;  // keys left in this node
    split.leftMax = node.keys[keep];
    right.keys.assign(node.keys.begin() + keep + 1, node.keys.end());
    right.ptrs.assign(node.ptrs.begin() + keep + 1, node.ptrs.end());
    node.keys.resize(keep);
    node.ptrs.resize(keep + 1);
  }
  if (!Allocate(split.right) || !WriteNode(tag, split.right, right) || !WriteNode(tag, page, node)) {
    error = LastSystemError();
    return false;
  }
  split.happened = true;
  return true;
}

bool TMdxIndex::Insert(std::size_t t, const std::string& key, std::uint32_t recno, std::string& error) {
  Tag& tag = tags_.at(t);
  std::string padded = key;
  padded.resize(tag.def.KeyLength, ' ');
  // The last-update date, once a day.
  unsigned char today[3];
  TodayBytes(today);
  if (std::memcmp(today, header32_ + 12, 3) != 0 && !WriteFileHeader()) {
    error = LastSystemError();
    return false;
  }
  const std::uint32_t pagesBefore = pages_;
  Split split;
  bool inserted = false;
  if (!InsertInto(tag, tag.root, padded, recno, 0, split, inserted, error)) return false;
  if (!split.happened) {
    if (pages_ != pagesBefore && !WriteTagPageCounts()) {
      error = LastSystemError();
      return false;
    }
    return true;
  }
  Node root;
  root.leaf = false;
  root.keys = {split.leftMax};
  root.ptrs = {tag.root, split.right};
  std::uint32_t page = 0;
  if (!Allocate(page) || !WriteNode(tag, page, root)) {
    error = LastSystemError();
    return false;
  }
  unsigned char th[8];
  PutU32(th, page);
  PutU32(th + 4, pages_);
  if (!file_->WriteAt(PageOffset(tag.headerPage), th, sizeof th)) {
    error = LastSystemError();
    return false;
  }
  tag.root = page;
  if (!WriteTagPageCounts()) {
    error = LastSystemError();
    return false;
  }
  return true;
}

bool TMdxIndex::Walk(const Tag& tag, std::uint32_t page, int depth, int& leafDepth,
                     std::vector<bool>& visited, std::vector<TMdxEntry>& out,
                     std::string& maxKey, std::vector<std::string>& problems) {
  const std::string where = "tag " + tag.def.Name + ", block " + std::to_string(page) + ": ";
  if (depth > kDeepest) {
    problems.push_back(where + "the tree is deeper than any index holds");
    return false;
  }
  Node node;
  std::string problem;
  if (!ReadNode(tag, page, node, problem)) {
    problems.push_back("tag " + tag.def.Name + ": " + problem);
    return false;
  }
  // A tree reaches each block along one path only: a block met again (a loop, or a
  // child shared by several pointers) would multiply the walk, so it ends here. Each
  // block is then read once and the entries never outgrow what the blocks hold.
  const std::size_t block = (page - kHeaderPages) / (kBlockSize / kPageSize);
  if (visited[block]) {
    problems.push_back(where + "reached twice: the tree loops or shares a block");
    return false;
  }
  visited[block] = true;
  if (node.leaf) {
    if (leafDepth < 0) leafDepth = depth;
    if (leafDepth != depth) problems.push_back(where + "leaves at different depths");
    if (node.keys.empty() && depth > 0) problems.push_back(where + "empty leaf");
    for (std::size_t k = 0; k < node.keys.size(); ++k) out.push_back({node.keys[k], node.ptrs[k]});
    if (!node.keys.empty()) maxKey = node.keys.back();
    return true;
  }
  if (node.keys.empty()) problems.push_back(where + "branch without keys");
  bool ok = true;
  for (std::size_t i = 0; i < node.ptrs.size() && ok; ++i) {
    const std::size_t first = out.size();
    std::string childMax;
    ok = Walk(tag, node.ptrs[i], depth + 1, leafDepth, visited, out, childMax, problems);
    if (!ok) break;
    if (out.size() == first) continue;
    if (i < node.keys.size() && out.back().Key > node.keys[i])
      problems.push_back(where + "key " + std::to_string(i + 1) + " is below its left child's keys");
    if (i > 0 && out[first].Key < node.keys[i - 1])
      problems.push_back(where + "child " + std::to_string(i + 1) + " holds keys below the separator");
    maxKey = childMax;
  }
  return ok;
}

bool TMdxIndex::ReadTag(std::size_t t, std::vector<TMdxEntry>& out, std::vector<std::string>& problems) {
  const Tag& tag = tags_.at(t);
  out.clear();
  std::vector<bool> visited(pages_ > kHeaderPages ? (pages_ - kHeaderPages) / (kBlockSize / kPageSize) : 0);
  int leafDepth = -1;
  std::string maxKey;
  const std::size_t before = problems.size();
  Walk(tag, tag.root, 0, leafDepth, visited, out, maxKey, problems);
  for (std::size_t k = 1; k < out.size(); ++k) {
    const TMdxEntry& a = out[k - 1];
    const TMdxEntry& b = out[k];
    const bool ordered = tag.def.Unique ? a.Key < b.Key
                                        : (a.Key < b.Key || (a.Key == b.Key && a.Recno < b.Recno));
    if (!ordered) {
      problems.push_back("tag " + tag.def.Name + ": entries " + std::to_string(k) + " and " +
                         std::to_string(k + 1) + " out of order");
      break;
    }
  }
  return problems.size() == before;
}

TMdxFind TMdxIndex::Find(std::size_t t, const std::string& lo, const std::string& hi, std::size_t most,
                         std::vector<TMdxEntry>& out, std::string& problem) {
  out.clear();
  FindState st{&tags_.at(t), &lo, &hi, most, &out, {}, -1};
  st.visited.assign(pages_ > kHeaderPages ? (pages_ - kHeaderPages) / (kBlockSize / kPageSize) : 0, false);
  return FindIn(st, st.tag->root, 0, nullptr, nullptr, problem);
}

TMdxFind TMdxIndex::FindIn(FindState& st, std::uint32_t page, int depth, const std::string* low,
                           const std::string* high, std::string& problem) {
  const Tag& tag = *st.tag;
  const std::string where = "tag " + tag.def.Name + ", block " + std::to_string(page) + ": ";
  if (depth > kDeepest) {
    problem = where + "the tree is deeper than any index holds";
    return TMdxFind::Damaged;
  }
  Node node;
  if (!ReadNode(tag, page, node, problem)) return TMdxFind::Damaged;
  const std::uint32_t offset = page - kHeaderPages;
  if (offset % (kBlockSize / kPageSize) != 0 || st.visited[offset / (kBlockSize / kPageSize)]) {
    problem = where + "not a block of its own, or reached twice";
    return TMdxFind::Damaged;
  }
  st.visited[offset / (kBlockSize / kPageSize)] = true;
  for (std::size_t k = 0; k < node.keys.size(); ++k) {
    const bool ordered = (k == 0 || !(node.keys[k] < node.keys[k - 1])) &&
                         (low == nullptr || !(node.keys[k] < *low)) && (high == nullptr || !(*high < node.keys[k]));
    if (!ordered) {
      problem = where + "key " + std::to_string(k + 1) + " out of order";
      return TMdxFind::Damaged;
    }
  }
  if (node.leaf) {
    if (st.leafDepth < 0) st.leafDepth = depth;
    if (st.leafDepth != depth || (node.keys.empty() && depth > 0)) {
      problem = where + "a leaf out of place";
      return TMdxFind::Damaged;
    }
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
      if (node.keys[k] < *st.lo || *st.hi < node.keys[k]) continue;
      if (st.out->size() >= st.most) return TMdxFind::TooMany;
      st.out->push_back({node.keys[k], node.ptrs[k]});
    }
    return TMdxFind::Found;
  }
  if (node.keys.empty()) {
    problem = where + "branch without keys";
    return TMdxFind::Damaged;
  }
  // Child i holds the keys from separator i - 1 up to separator i; equal keys may run
  // on into the next child.
  const std::size_t n = node.keys.size();
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && node.keys[i] < *st.lo) continue;
    if (i > 0 && *st.hi < node.keys[i - 1]) break;
    const TMdxFind found = FindIn(st, node.ptrs[i], depth + 1, i > 0 ? &node.keys[i - 1] : low,
                                  i < n ? &node.keys[i] : high, problem);
    if (found != TMdxFind::Found) return found;
  }
  return TMdxFind::Found;
}

}  // namespace nc
