// One use of the event buffer's files, from opening the table to closing it: the table
// open under its locks, created when missing, set aside when unusable; its rows, the
// header's note of the live rows, and the index kept with them (appended to, rebuilt
// whole, packed together with the table). The store's operations each run one session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/MdxIndex.h"

namespace nc {

// Where a session finds its files and how it behaves toward other users.
struct TBufferPlace {
  TFileSystem* Files = nullptr;
  std::string Folder;       // with a trailing path delimiter
  std::string TablePath;
  std::string IndexPath;
  std::uint32_t LockWaitMs = 0;
  // Takes the name a damaged table is set aside under, as soon as it is.
  std::string* SetAsideName = nullptr;
};

class TBufferSession {
 public:
  explicit TBufferSession(const TBufferPlace& place);
  TBufferSession(const TBufferSession&) = delete;
  TBufferSession& operator=(const TBufferSession&) = delete;

  // Opens the table with the use lock shared and the write lock exclusive (a change)
  // or shared (a reading). With create, a missing table is created and an unusable one
  // set aside and replaced by a fresh one; without, a missing table gives false and an
  // unusable one an error.
  bool Open(bool change, bool create);

  bool Created() const { return created_; }
  // A table cut short has lost rows the index still holds.
  bool CutShort() const { return cutShort_; }
  TDbfTable& Table() { return table_; }
  TFile& File() { return *dbf_; }

  // The rows read into memory (LoadRecords).
  const std::vector<char>& Records() const { return records_; }
  std::size_t Count() const { return records_.size() / table_.RecordLength(); }
  const char* Record(std::size_t i) const { return records_.data() + i * table_.RecordLength(); }
  // Reads every row into memory; the operations that only append and drop the oldest
  // row do without.
  void LoadRecords();

  // Appends a row and gives the index its keys.
  void Append(const std::vector<char>& record);
  // Deletes row i (0-based) of the rows read.
  void Delete(std::size_t i);
  // Marks row recno deleted.
  void MarkRow(std::uint32_t recno);
  // Deletes the oldest live row as the table's note names it, without reading the rows;
  // its record number.
  std::uint32_t DeleteOldestLive();
  // After a reading of every row: the note that lets the next stores skip it. A table
  // cut short waits for the next append, which also rebuilds the index.
  void WriteNote();
  // Rows beyond a header count that was left lower are the table's rows: the header
  // says so from now on, and the index holds them.
  void CountRowsPresent();
  std::size_t DeletedCount();

  // Exclusive use of the file, asked without waiting.
  bool TryExclusive();
  // Drops the deleted rows and rebuilds the index; needs exclusive use.
  void Pack();

  // Writes the whole index afresh from the rows, into a side file put in place whole;
  // deleted rows keep their keys until a pack, as a dBase index does.
  void RebuildIndex();
  // After the rows were read: an index that does not match them is built afresh; one
  // that matches gets its cover.
  void RefreshIndex();
  // Opens the index for reading through it; true when it holds the keys of every row
  // of the table and of no other.
  bool IndexCovers();
  // The index opened by IndexCovers.
  TMdxIndex& Index() { return index_; }
  // The key of every tag of row recno, read from the file; none for row 0 or a row
  // that cannot be read.
  std::vector<std::string> KeysOfRow(std::uint32_t recno);

 private:
  void WaitLock(TLockSlot slot, bool exclusive);
  bool CreateTable();
  void SetAside();
  void IndexAppend(std::uint32_t recno, const char* record);
  std::unique_ptr<TFile> OpenSide(const std::string& side, std::string& error);
  bool IndexMatches();
  std::vector<std::string> KeysOf(const char* record) const;
  std::vector<std::string> LastKeys() const;

  TBufferPlace place_;
  TFileSystem& files_;
  const std::string& path_;
  const std::string& indexPath_;
  std::unique_ptr<TFile> dbf_;
  TDbfTable table_;
  std::vector<char> records_;
  std::unique_ptr<TFile> mdx_;   // the index, when read through
  TMdxIndex index_;
  bool created_ = false;
  bool cutShort_ = false;
  bool loaded_ = false;
};

}  // namespace nc
