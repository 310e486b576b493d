#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "automation/DriverError.h"
#include "automation/WinOwners_win32.h"
#include "automation/WinSystem_win32.h"
#include "services/FolderAccess.h"

namespace nc {

namespace {

// What writing logs needs: read, traverse, create files and folders, write them; not
// delete others' files, change the access list or take ownership.
constexpr DWORD kLogWriterRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE;

bool IsReparsePointByName(const std::string& ansiPath) {
  const DWORD attributes = GetFileAttributesW(win::WideFromAnsi(ansiPath).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The calling user's SID, from the process token.
std::vector<unsigned char> CurrentUserSid() {
  win::unique_handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::vector<unsigned char>(static_cast<unsigned char*>(sid),
                                    static_cast<unsigned char*>(sid) + GetLengthSid(sid));
}

bool TrustedOwner(PSID owner) {
  if (owner == nullptr || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) return true;
  std::vector<unsigned char> user = CurrentUserSid();
  return !user.empty() && EqualSid(owner, user.data());
}

// Where an open file or folder really is, every link along the way resolved:
// "\\?\C:\..." or "\\?\UNC\server\share\...", long names. Empty when the system cannot
// tell.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD n = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      while (!path.empty() && path.back() == L'\\') path.pop_back();
      return path;
    }
    path.resize(n + 1);
  }
  return {};
}

// Where the folder lies when no link is along its path: the final path of the drive or
// share it starts from (a SUBST or mapped drive names its real place there), then its
// folders by their long names. Empty when that cannot be worked out.
std::wstring CheckedFinalPath(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (n >= full.size()) {
    full.resize(n + 1);
    n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  }
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  std::wstring longName(full.size() + MAX_PATH, L'\0');
  n = GetLongPathNameW(full.c_str(), &longName[0], static_cast<DWORD>(longName.size()));
  if (n >= longName.size()) {
    longName.resize(n + 1);
    n = GetLongPathNameW(full.c_str(), &longName[0], static_cast<DWORD>(longName.size()));
  }
  if (n == 0 || n >= longName.size()) return {};
  longName.resize(n);
  // "C:\" or "\\server\share\".
  std::size_t rootLength = 0;
  if (longName.size() >= 3 && longName[1] == L':' && longName[2] == L'\\') {
    rootLength = 3;
  } else if (longName.size() >= 2 && longName[0] == L'\\' && longName[1] == L'\\') {
    const std::size_t server = longName.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : longName.find(L'\\', server + 1);
    rootLength = share == std::wstring::npos ? longName.size() : share + 1;
  } else {
    return {};
  }
  const win::unique_hfile root(CreateFileW(longName.substr(0, rootLength).c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root) return {};
  const std::wstring rootFinal = FinalPath(root.get());
  if (rootFinal.empty()) return {};
  std::wstring rest = longName.substr(rootLength);
  while (!rest.empty() && rest.back() == L'\\') rest.pop_back();
  return rest.empty() ? rootFinal : rootFinal + L"\\" + rest;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

namespace detail {

void OpenFolderToEveryone(const std::string& path, const std::function<void()>& afterCheck) {
  // By name first: a component that is a link (Wine shows a Unix symbolic link this
  // way, not on a handle), then by the handle everything else is done through.
  if (PathPassesThroughLink(path, IsReparsePointByName))
    throw DriverError("The log folder lies behind a link: " + path);
  const std::wstring name = win::WideFromAnsi(path);
  const std::wstring checked = CheckedFinalPath(name);
  if (checked.empty()) throw DriverError("Cannot work out where the log folder lies: " + path);
  afterCheck();
  // The reparse-point flag guards the last folder only: one swapped for a link further
  // up is followed, and the handle's final path then names the link's target.
  const win::unique_hfile folder(CreateFileW(name.c_str(), READ_CONTROL | WRITE_DAC,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) throw DriverError("Cannot open the log folder: " + path);
  if (!win::IsPlainObject(folder.get(), name, true))
    throw DriverError("The log folder is not a plain folder: " + path);
  if (!SamePath(FinalPath(folder.get()), checked)) throw DriverError("The log folder lies behind a link: " + path);

  PSID owner = nullptr;  // inside the descriptor
  PACL dacl = nullptr;
  win::unique_hlocal<PSECURITY_DESCRIPTOR> descriptor;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS)
    throw DriverError("Cannot read the folder's access list");
  if (!TrustedOwner(owner)) throw DriverError("The log folder belongs to another user: " + path);
  if (dacl == nullptr) return;  // no list: open to all already

  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  win::unique_sid everyone;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.put()))
    throw DriverError("Cannot build the Everyone identifier");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const bool enough = entry->Mask == GENERIC_ALL || (entry->Mask & kLogWriterRights) == kLogWriterRights;
    if (enough && EqualSid(const_cast<DWORD*>(&entry->SidStart), everyone.get())) return;
  }

  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = kLogWriterRights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());
  win::unique_hlocal<PACL> newAcl;
  if (SetEntriesInAclW(1, &access, dacl, newAcl.put()) != ERROR_SUCCESS)
    throw DriverError("Cannot build the folder's new access list");
  SetSecurityInfo(folder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl.get(), nullptr);
}

}  // namespace detail

}  // namespace nc
