#include <windows.h>
#include <aclapi.h>

#include <memory>

#include "automation/DriverError.h"
#include "services/BaseSecurity.h"

namespace nc {
namespace {
struct SidFree {
  void operator()(void* sid) const { FreeSid(sid); }
};
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
}  // namespace

void OpenFolderToEveryone(const std::string& path) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID rawSid = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &rawSid))
    throw DriverError("Cannot build the Everyone identifier");
  std::unique_ptr<void, SidFree> everyone(rawSid);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR rawSd = nullptr;
  const DWORD read = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &rawSd);
  if (read != ERROR_SUCCESS) throw DriverError("Cannot read the folder's access list");
  std::unique_ptr<void, LocalFreer> sd(rawSd);
  if (dacl == nullptr) return;  // no list: open to all already

  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
      continue;
    // Allowed and denied entries share this layout.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (entry->Mask == GENERIC_ALL && EqualSid(&entry->SidStart, everyone.get())) return;
  }

  EXPLICIT_ACCESS_A access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPSTR>(everyone.get());
  PACL rawNew = nullptr;
  if (SetEntriesInAclA(1, &access, dacl, &rawNew) != ERROR_SUCCESS)
    throw DriverError("Cannot build the folder's new access list");
  std::unique_ptr<void, LocalFreer> newAcl(rawNew);
  SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, rawNew, nullptr);
}

}  // namespace nc
