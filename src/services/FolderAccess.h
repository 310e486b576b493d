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
// result of writing it is not examined. A link put in anywhere along the path after the
// check is caught too: the folder the grant goes to must have the final path of the
// folder checked (a drive letter given by SUBST or mapped to a share, a UNC path or a
// short 8.3 name may spell it).
void OpenFolderToEveryone(const std::string& path);

namespace detail {
// The same, with afterCheck run between the check of the path and the folder's opening
// (where another process could swap a folder along the path for a link).
void OpenFolderToEveryone(const std::string& path, const std::function<void()>& afterCheck);
}  // namespace detail

// Whether any folder along the path, the path itself included, is a link by isLink.
// The drive or share at its start is not asked about.
bool PathPassesThroughLink(const std::string& path, const std::function<bool(const std::string&)>& isLink);

}  // namespace nc
