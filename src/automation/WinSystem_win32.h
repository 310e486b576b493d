// Windows only: text at the system's edge and the module's own identity, defined once
// for every layer (the lowest one holds them).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace nc::win {

// UTF-8 inside, UTF-16 at the Windows API.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* text, std::size_t length);
std::string Utf8(const std::wstring& wide);

// The ANSI code page of the process, where fixed ANSI layouts and A-functions need it.
std::wstring WideFromAnsi(const std::string& ansi);
std::string AnsiFromWide(const std::wstring& wide);

// Whether an open handle and the name it was opened by are a plain file (or, with
// folder, a plain folder): no junction or symbolic link by the handle, nor by the name
// (Wine shows a Unix symbolic link only there).
bool IsPlainObject(HANDLE handle, const std::wstring& name, bool folder);

// The module this code is linked into: the driver DLL inside the DLL, the program in a
// program. Its reference count is left alone.
HMODULE CurrentModule();

// The full file name of a module (nullptr: the process's program); empty on failure.
std::wstring ModuleFileName(HMODULE module);

}  // namespace nc::win
