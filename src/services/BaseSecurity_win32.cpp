/*
 * Adds a full-control grant for the world group to a folder's access list on Windows. It builds
 * the Everyone identifier and reads the current list. It returns early when the list is absent or
 * already holds such an entry; otherwise it merges a new inheritable grant into a new list and
 * writes that back. The identifier, descriptor and new list are released by their wrappers.
 */
#include <windows.h>
#include <aclapi.h>

#include "automation/DriverError.h"
#include "automation/WinOwners_win32.h"
#include "services/BaseSecurity.h"

namespace nc {

void OpenFolderToEveryone(const std::string& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  win::unique_sid everyone;
  // One sub-authority, the world RID, is used; the other seven slots are zeros.
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put()))
    throw DriverError("Cannot build the Everyone identifier");

  PACL dacl = nullptr;  // inside the descriptor
  win::unique_hlocal<PSECURITY_DESCRIPTOR> descriptor;
  const DWORD read = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, descriptor.put());
  if (read != ERROR_SUCCESS) throw DriverError("Cannot read the folder's access list");
  // A null list from a successful read means the folder has no access list at all, which Windows
  // treats as open to everyone.
  if (dacl == nullptr) return;  // no list: open to all already

  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // An entry that cannot be fetched is skipped, and the search goes on.
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
      continue;
    // Allowed and denied entries share this layout.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Only an entry for Everyone whose mask equals GENERIC_ALL ends the function; any other mask
    // lets the search continue.
    if (entry->Mask == GENERIC_ALL && EqualSid(&entry->SidStart, everyone.get())) return;
  }

  EXPLICIT_ACCESS_A access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = GRANT_ACCESS;
  // With this inheritance, files and subfolders inside the folder receive the same grant.
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPSTR>(everyone.get());
  win::unique_hlocal<PACL> newAcl;
  // The existing entries in dacl are combined with the new grant into a newly allocated list,
  // which newAcl frees.
  if (SetEntriesInAclA(1, &access, dacl, newAcl.put()) != ERROR_SUCCESS)
    throw DriverError("Cannot build the folder's new access list");
  SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, newAcl.get(), nullptr);
}

}  // namespace nc
