// Opening a folder to everyone, so that every user's process can write the shared
// event log.
#pragma once

#include <functional>
#include <string>

namespace nc {

// path is in the ANSI code page on Windows, UTF-8 elsewhere. Everyone may then create
// and write files in it (inherited), not change its access list or owner. Raises
// DriverError, and changes nothing, when the folder or any folder above it is a link
// (a junction or symbolic link planted by a standard user would otherwise redirect an
// elevated caller's grant onto a privileged folder), when it is not owned by the
// administrators, the system or the calling user, or when the list cannot be built; the
// result of writing it is not examined.
void OpenFolderToEveryone(const std::string& path);

// Whether any folder along the path, the path itself included, is a link by isLink.
// The drive or share at its start is not asked about.
bool PathPassesThroughLink(const std::string& path, const std::function<bool(const std::string&)>& isLink);

}  // namespace nc
