/*
 * Gives every user read, write and search rights on the folder with mode 0777; chmod's result is
 * ignored and nothing is thrown.
 */
#include <sys/stat.h>

#include "services/BaseSecurity.h"

namespace nc {

void OpenFolderToEveryone(const std::string& path) { ::chmod(path.c_str(), 0777); }

}  // namespace nc
