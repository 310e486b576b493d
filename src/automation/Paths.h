// File-system paths of the module: UTF-8 text, the platform's delimiter.
#pragma once

#include <string>

namespace nc {

#ifdef _WIN32
constexpr char kPathDelim = '\\';
#else
constexpr char kPathDelim = '/';
#endif

inline char PathDelimiter() { return kPathDelim; }
bool IsPathDelim(char c);
// The folder with exactly one trailing delimiter ("" stays "": no folder is not the root).
std::string IncludeTrailingPathDelimiter(const std::string& path);
// The folder part of a file path, with its trailing delimiter.
std::string ExtractFilePath(const std::string& path);
// A path that names its place whatever the current folder: "/..." natively; "C:\..." or
// "\\server\share\..." on Windows.
bool IsAbsolutePath(const std::string& path);
bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);
// Creates the folder and every missing parent; false (and the reason) when it cannot.
bool ForceDirectories(const std::string& folder, std::string& error);
// Appends bytes to a file, creating it when missing; false when it cannot, and when the
// name is anything but a regular file (a link planted there is never written through).
bool AppendToRegularFile(const std::string& path, const std::string& bytes);
// Text of the last operating-system error.
std::string LastSystemError();

}  // namespace nc
