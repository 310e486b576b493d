// The event buffer's Russian messages, kept in one table so that a translation
// touches one file only.
#pragma once

#include <string>

namespace nc {

enum class TStoreRes {
  CreateFailed,
  OpenFailed,
  ReadFailed,
  WriteFailed,
  Busy,
  Damaged,
  FolderFailed,
  SetAsideFailed,
  Count
};

// UTF-8 text of a message.
const std::string& StoreRes(TStoreRes id);

// Raises the store's error: the message, then the cause when there is one.
[[noreturn]] void RaiseStoreError(TStoreRes id, const std::string& detail);

}  // namespace nc
