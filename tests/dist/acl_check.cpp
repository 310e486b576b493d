// The installer's test reads access lists with the system's own functions:
//   nc_acl_check sddl TEXT          the list a security descriptor string describes
//   nc_acl_check path FOLDER        the folder's list as the system reports it
//   nc_acl_check apply FOLDER TEXT  gives the folder that list (to see whether the system keeps it)
// A list is printed as "protected" or "inherits", then one line per entry:
// "allow|deny SID MASK FLAGS" with the mask in hexadecimal and the entry's flags named.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

void Print(PSECURITY_DESCRIPTOR descriptor, PACL dacl) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::printf("%s\n", (control & SE_DACL_PROTECTED) ? "protected" : "inherits");
  if (dacl == nullptr) {
    std::printf("no list\n");
    return;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) {
      std::printf("other %u\n", unsigned(header->AceType));
      continue;
    }
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    LPSTR sid = nullptr;
    ConvertSidToStringSidA(const_cast<DWORD*>(&entry->SidStart), &sid);
    std::string flags;
    if (header->AceFlags & OBJECT_INHERIT_ACE) flags += " object";
    if (header->AceFlags & CONTAINER_INHERIT_ACE) flags += " container";
    if (header->AceFlags & INHERIT_ONLY_ACE) flags += " inherit-only";
    if (header->AceFlags & INHERITED_ACE) flags += " inherited";
    std::printf("%s %s %08lX%s\n", header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny", sid ? sid : "?",
                static_cast<unsigned long>(entry->Mask), flags.c_str());
    LocalFree(sid);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode = argv[1];
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (mode == L"sddl" || (mode == L"apply" && argc == 4)) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[mode == L"sddl" ? 2 : 3], SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      return 1;
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    if (mode == L"sddl") {
      Print(descriptor, dacl);
    } else if (SetNamedSecurityInfoW(argv[2], SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr) != ERROR_SUCCESS) {
      LocalFree(descriptor);
      return 1;
    }
    LocalFree(descriptor);
    return 0;
  }
  if (mode == L"path") {
    if (GetNamedSecurityInfoW(argv[2], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
      return 1;
    Print(descriptor, dacl);
    LocalFree(descriptor);
    return 0;
  }
  return 2;
}
