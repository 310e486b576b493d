#include "event_store/FileSys.h"

namespace nc {

TFileIoCounts& FileIoCounts() {
  thread_local TFileIoCounts counts;
  return counts;
}

std::int64_t& FileWritesLeft() {
  thread_local std::int64_t left = -1;
  return left;
}

bool& FileTornStop() {
  thread_local bool torn = false;
  return torn;
}

}  // namespace nc
