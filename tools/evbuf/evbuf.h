// The evbuf command: maintenance of an event buffer folder for support engineers.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace nc {

// Runs one command (args without the program name). Exit codes: 0 done (check: all
// consistent), 1 check found inconsistencies, 2 bad arguments or a table that cannot
// be read or written.
int EvbufRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace nc
