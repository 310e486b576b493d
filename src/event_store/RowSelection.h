// Which rows of an open buffer a selection takes: through the index where it can tell
// (ID_IND for where the named controllers' rows begin, EDATE_IND for the rows within a
// time range), otherwise by reading every row a block at a time. Either way each row is
// checked as a scan checks it, and rows come in record order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "event_store/EventRecord.h"

namespace nc {

class TBufferSession;

// Takes one matching live row: its number, its bytes, its controller ID (UTF-8, may be
// moved from) and its time text.
using TTakeRow = std::function<void(std::uint32_t recno, const char* record, std::string& id, const std::string& time)>;

// Calls take for every live row that matches the filter, in record order. Through the
// index (viaIndex; needs IndexCovers() of the session) the candidates it proposes are
// read; false when a row does not hold the key the index has for it, or the index cannot
// tell: the caller then reads every row.
bool ForEachMatch(TBufferSession& session, const TEventFilter& filter, bool viaIndex, const TTakeRow& take);

}  // namespace nc
