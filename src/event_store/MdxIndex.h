// A dBase IV production index (.mdx): a file header and tag table in the first four
// 512-byte pages, then 1024-byte blocks holding each tag's header and its B+ tree.
// Character keys only. Tree nodes: number of keys, a spare word, then entries of a
// 4-byte pointer and the key padded to the item length; after the last entry one more
// pointer, which is 0 in a leaf and the rightmost child in a branch. In a leaf the
// pointers are record numbers; in a branch each key is the greatest key of the child
// to its left. The last four bytes of a node block, which no entry reaches and dBase
// readers pass over, hold the block's check over its page and entries; header bytes
// 56..59 say that the blocks carry it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "event_store/FileSys.h"

namespace nc {

struct TMdxTagDef {
  std::string Name;          // e.g. "ID_IND", at most 10 characters
  std::string Expression;    // the key field's name
  std::uint16_t KeyLength = 0;
  bool Unique = false;       // one entry per key: the lowest record number
};

struct TMdxEntry {
  std::string Key;           // KeyLength bytes, as stored in the table
  std::uint32_t Recno = 0;
};

// Which rows the index holds the keys of: rows 1 to Rows of its table. Kept in header
// bytes 48..55, which dBase IV leaves unused, with a check over the count, the index's
// shape (its page count and the tags' roots) and the keys of row Rows: an index that a
// program without the note changed, or a table that moved on without its index, no
// longer matches it. The entries are bound by the blocks' own checks: a block changed
// in place behind the note is refused wherever it is read, so a search, an insert or
// a walk never takes its word.
struct TMdxCover {
  std::uint32_t Rows = 0;
  std::uint32_t Check = 0;
};

enum class TMdxFind { Found, TooMany, Damaged };

class TMdxIndex {
 public:
  static constexpr std::uint32_t kBlockSize = 1024;
  static constexpr std::uint32_t kPageSize = 512;

  // The entries a tag holds for the given rows (in record order): sorted by key and
  // record number; for a unique tag only the first of equal keys.
  static std::vector<TMdxEntry> TagEntries(const TMdxTagDef& tag, std::vector<TMdxEntry> rows);

  // Writes the whole index: header, tag table and one filled tree per tag.
  // The cover names the rows the entries come from: rows 1 to `rows`, the last of which
  // gives each tag the key in lastKeys (none when rows is 0).
  static bool Build(TFile& file, const std::string& tableName, const std::vector<TMdxTagDef>& tags,
                    const std::vector<std::vector<TMdxEntry>>& entries, std::string& error,
                    std::uint32_t rows = 0, const std::vector<std::string>& lastKeys = {});

  // Reads the header and tag table; false with the reason when they do not describe
  // an index with these tags.
  bool Open(TFile& file, const std::vector<TMdxTagDef>& expected, std::string& problem);

  // Adds the key of a newly appended record (its number above every other) to a tag.
  // A unique tag that has the key already is left as it is.
  bool Insert(std::size_t tag, const std::string& key, std::uint32_t recno, std::string& error);

  // Walks a tag's tree, checking its structure; the entries in key order.
  bool ReadTag(std::size_t tag, std::vector<TMdxEntry>& out, std::vector<std::string>& problems);

  // Whether the index holds the keys of rows 1 to `rows` and no other, as its cover
  // says, and its blocks carry checks; lastKeys are the keys row `rows` gives each tag
  // (none when rows is 0). An index written before the blocks carried checks never
  // covers: the store reads past it and builds it afresh once.
  bool Covers(std::uint32_t rows, const std::vector<std::string>& lastKeys) const;
  // Whether the blocks carry checks, by the header's mark.
  bool BlocksChecked() const { return checked_; }
  // Blocks refused since Open because their check did not match them.
  std::uint32_t ChangedBlocks() const { return changedBlocks_; }
  // Writes the cover for the index as it stands now.
  bool WriteCover(std::uint32_t rows, const std::vector<std::string>& lastKeys);

  // The entries of a tag with lo <= key <= hi (compared byte by byte), in key order,
  // visiting only the blocks that can hold them. More than `most` entries: TooMany.
  // A block out of place, out of order or met twice on the way: Damaged.
  TMdxFind Find(std::size_t tag, const std::string& lo, const std::string& hi, std::size_t most,
                std::vector<TMdxEntry>& out, std::string& problem);

 private:
  struct Tag {
    TMdxTagDef def;
    std::uint32_t headerPage = 0;
    std::uint32_t root = 0;
    std::uint16_t itemLength = 0;
    std::uint16_t maxKeys = 0;
  };
  struct Node {
    std::vector<std::string> keys;
    std::vector<std::uint32_t> ptrs;   // leaf: one per key; branch: keys + 1
    bool leaf = true;
  };
  struct Split {
    bool happened = false;
    std::string leftMax;
    std::uint32_t right = 0;
  };

  // A node's bytes at the start of its block and its check at the end (the rest of the
  // block left as it is).
  static void EncodeNode(const Tag& tag, const Node& node, std::uint32_t page, unsigned char* block);
  bool ReadNode(const Tag& tag, std::uint32_t page, Node& node, std::string& problem);
  bool WriteNode(const Tag& tag, std::uint32_t page, const Node& node);
  bool Allocate(std::uint32_t& page);
  // Header bytes 32..47 (page count, free list, last-update date) written as one, with
  // today's date.
  bool WriteFileHeader();
  // Every tag header's copy of the page count.
  bool WriteTagPageCounts();
  bool InsertInto(Tag& tag, std::uint32_t page, const std::string& key, std::uint32_t recno,
                  int depth, Split& split, bool& inserted, std::string& error);
  bool Walk(const Tag& tag, std::uint32_t page, int depth, int& leafDepth,
            std::vector<bool>& visited, std::vector<TMdxEntry>& out, std::string& maxKey,
            std::vector<std::string>& problems);

  struct FindState {
    const Tag* tag;
    const std::string* lo;
    const std::string* hi;
    std::size_t most;
    std::vector<TMdxEntry>* out;
    std::vector<bool> visited;
    int leafDepth = -1;
  };
  // Keys of the block lie between *low and *high (null: no bound).
  TMdxFind FindIn(FindState& st, std::uint32_t page, int depth, const std::string* low,
                  const std::string* high, std::string& problem);
  static std::uint32_t CoverCheck(std::uint32_t pages, const std::vector<std::uint32_t>& roots,
                                  std::uint32_t rows, const std::vector<std::string>& lastKeys);
  static std::vector<std::uint32_t> Roots(const std::vector<Tag>& tags);

  TFile* file_ = nullptr;
  TMdxCover cover_;
  bool checked_ = false;
  std::uint32_t changedBlocks_ = 0;
  std::uint32_t pages_ = 0;    // pages in the file: the next block starts here
  unsigned char header32_[16] = {};
  std::vector<Tag> tags_;
};

}  // namespace nc
