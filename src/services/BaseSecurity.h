// Opening a folder to everyone, so that every user's process can write the shared
// event log.
#pragma once

#include <string>

namespace nc {

// path is in the ANSI code page on Windows, UTF-8 elsewhere. Raises DriverError when
// the new access list cannot be built; the result of writing it is not examined.
void OpenFolderToEveryone(const std::string& path);

}  // namespace nc
