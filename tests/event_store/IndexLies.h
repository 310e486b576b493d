// Lies told by a production index changed in place, as a program that keeps no note of
// it would leave them: an entry pointed at another row, an entry dropped from its
// leaf, a key's bytes changed. Worked on the bytes of the file with the dBase layout
// read here on its own (tag table at 544, tag header: root, key length at 12, item
// length at 18; a block: entry count, a spare word, then items of a 4-byte pointer and
// the key, and one more pointer, 0 in a leaf). The index's header is left as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nc::test {

inline std::uint32_t LieU32(const std::vector<char>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline void LiePut(std::vector<char>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// One entry of a leaf: the block it lies in, where its item starts, its key and row.
struct TLeafItem {
  std::size_t block = 0, at = 0;
  std::string key;
  std::uint32_t recno = 0;
};

struct TTagBytes {
  std::size_t keyLength = 0, item = 0;
  std::vector<TLeafItem> items;    // in tree order
  std::size_t lastLeaf = 0;        // the rightmost leaf's offset
};

// The leaf entries of the tag whose tag-table entry is tagEntry (0 ID_IND, 1 EDATE_IND).
inline TTagBytes ReadTagBytes(const std::vector<char>& m, int tagEntry) {
  TTagBytes t;
  const std::size_t th = std::size_t(LieU32(m, 544 + 32 * tagEntry)) * 512;
  t.keyLength = static_cast<unsigned char>(m[th + 12]);
  t.item = static_cast<unsigned char>(m[th + 18]);
  struct Walker {
    const std::vector<char>& m;
    TTagBytes& t;
    void Block(std::uint32_t page, int depth) {
      const std::size_t at = std::size_t(page) * 512;
      if (depth > 8 || at + 1024 > m.size()) {
        ADD_FAILURE() << "block " << page << " at depth " << depth;
        return;
      }
      const std::uint32_t n = LieU32(m, at);
      const bool leaf = LieU32(m, at + 8 + n * t.item) == 0;
      if (leaf) t.lastLeaf = at;
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::size_t item = at + 8 + k * t.item;
        if (leaf)
          t.items.push_back({at, item, std::string(&m[item + 4], t.keyLength), LieU32(m, item)});
        else
          Block(LieU32(m, item), depth + 1);
      }
      if (!leaf) Block(LieU32(m, at + 8 + n * t.item), depth + 1);
    }
  } walker{m, t};
  walker.Block(LieU32(m, th), 0);
  return t;
}

// The entry of a row in a tag; a failure when the tag has none.
inline TLeafItem ItemOfRow(const TTagBytes& t, std::uint32_t recno) {
  for (const TLeafItem& i : t.items)
    if (i.recno == recno) return i;
  ADD_FAILURE() << "no entry for row " << recno;
  return {};
}

// The entry's pointer names another row.
inline void PointAt(std::vector<char>& m, const TLeafItem& item, std::uint32_t recno) { LiePut(m, item.at, recno); }

// The entry's key becomes `key` (padded with blanks to the key's length).
inline void Rekey(std::vector<char>& m, const TTagBytes& t, const TLeafItem& item, std::string key) {
  key.resize(t.keyLength, ' ');
  std::memcpy(&m[item.at + 4], key.data(), key.size());
}

// The entry leaves its leaf: the items after it and the closing pointer move up one
// place, the count goes down by one.
inline void Drop(std::vector<char>& m, const TTagBytes& t, const TLeafItem& item) {
  const std::uint32_t n = LieU32(m, item.block);
  const std::size_t end = item.block + 8 + n * t.item + 4;
  std::memmove(&m[item.at], &m[item.at + t.item], end - item.at - t.item);
  std::memset(&m[end - t.item], 0, t.item);
  LiePut(m, item.block, n - 1);
}

}  // namespace nc::test
