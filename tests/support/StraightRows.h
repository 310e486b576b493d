// Fills an event table with rows written straight into its file, past the store (half
// a million StoreEvent calls would take long), then lets the store prepare it, which
// builds the index and the notes from the rows. For tests and benchmarks of big tables.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_store/DbfTable.h"
#include "event_store/FileSys.h"
#include "event_store/EventBuffer.h"

namespace nc::test {

// Rows 0 .. rows - 1 become eventOf(i), in that order; what the table held goes.
inline void FillStraight(TTransactBase& store, int rows, const std::function<TEvent(int)>& eventOf) {
  store.PrepareTable();
  {
    TOsFile f;
    std::string error;
    if (!f.Open(store.TableFileName(), false, error)) throw std::runtime_error(error);
    TDbfTable t;
    if (!t.Load(f, error)) throw std::runtime_error(error);
    std::vector<char> records(std::size_t(rows) * t.RecordLength(), ' ');
    for (int i = 0; i < rows; ++i) {
      char* r = records.data() + std::size_t(i) * t.RecordLength();
      const TEvent e = eventOf(i);
      t.SetFieldText(r, 0, e.ControllerID);
      t.SetFieldText(r, 1, std::to_string(unsigned(e.EventCode)));
      t.SetFieldText(r, 2, EventTimeText(e.EventTime));
      t.SetFieldText(r, 3, e.Card);
    }
    if (!t.RewriteRecords(f, records)) throw std::runtime_error(LastSystemError());
  }
  store.PrepareTable();
}

}  // namespace nc::test
