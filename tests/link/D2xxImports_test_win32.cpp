// ftd2xx.dll's own imports: taken from beside it or from the system folder, never from
// the host's current folder or PATH, where any user may plant a DLL. The ftd2xx.dll
// beside this test imports nc_import_probe.dll, which lies in "elsewhere" only.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "link/ftd2xx.h"

namespace {

const wchar_t kProbe[] = L"nc_import_probe.dll";

std::wstring ThisFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring LoadedFrom(const wchar_t* module) {
  const HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) return {};
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(handle, path, MAX_PATH);
  return std::wstring(path, n);
}

TEST(D2xxImports, AreNotTakenFromTheCurrentFolderOrPathButFromBesideTheLibrary) {
  const std::wstring here = ThisFolder();
  const std::wstring elsewhere = here + L"elsewhere\\";
  ASSERT_NE(GetFileAttributesW((elsewhere + kProbe).c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(GetFileAttributesW((here + kProbe).c_str()), INVALID_FILE_ATTRIBUTES) << "left from an earlier run";

  // Planted: in the current folder and on PATH.
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.c_str()));
  std::wstring path(32768, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
  SetEnvironmentVariableW(L"PATH", (elsewhere + L";" + path).c_str());
  const bool loaded = nc::LoadD2xx();
  const std::wstring planted = LoadedFrom(kProbe);
  nc::UnloadD2xx();
  SetEnvironmentVariableW(L"PATH", path.c_str());
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(loaded) << "the library loaded with an import from the current folder or PATH";
  EXPECT_EQ(planted, L"") << "the planted DLL was loaded";

  // Beside the library its import is found.
  ASSERT_TRUE(CopyFileW((elsewhere + kProbe).c_str(), (here + kProbe).c_str(), FALSE));
  const bool besideLoaded = nc::LoadD2xx();
  const std::wstring beside = LoadedFrom(kProbe);
  nc::UnloadD2xx();
  DeleteFileW((here + kProbe).c_str());
  EXPECT_TRUE(besideLoaded);
  EXPECT_EQ(CompareStringOrdinal(beside.c_str(), -1, (here + kProbe).c_str(), -1, TRUE), CSTR_EQUAL);
}

}  // namespace
