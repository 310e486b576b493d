#include "event_store/FileSys.h"

namespace nc {

TFileIoCounts& FileIoCounts() {
  thread_local TFileIoCounts counts;
  return counts;
}

}  // namespace nc
