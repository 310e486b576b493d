// Module-wide set-up: the event-log location that all modules of the family in one
// process share, and the module's number and date formats. The module's entry point
// records its handle with OnModuleLoad; the location is settled at the first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nc {

namespace services {
// At load (DLL_PROCESS_ATTACH, or program start): records the module's own instance
// handle (HINSTANCE on Windows; natively any address inside the module, or null for
// the main program) and nothing else, since it runs under the loader lock.
void OnModuleLoad(void* moduleHandle);
// Settles the event-log location once: the first module of the process to get here
// takes the host mutex and publishes its log name. Run on first use: the first
// DllGetClassObject or DllRegisterServer, or the first look at the log's name.
void SettleEventLog();
// At unload, in reverse order: releases every named lock still held, then the
// logging unit's mutex and shared class.
void OnModuleUnload();
}  // namespace services

// Full path of the process's event-log file (UTF-8); settles the location first.
std::string EventLogFileName();
// The event-log folder with a trailing delimiter; empty when it was not settled here.
std::string EventLogFolder();
// Appends the lines to the given log file (its folder made when missing), each as one
// line in the Windows Cyrillic code page ending in CR LF, tabs between its fields and
// any other control character escaped; false when it cannot be written.
bool AppendLogLines(const std::string& path, const std::vector<std::string>& lines);
// The same to the process's event log.
bool AppendToEventLog(const std::vector<std::string>& lines);

// True when this module holds the host mutex (the first module of the process).
bool IsFirstLogModule();

// Pieces of the set-up, kept portable so that they can be checked everywhere.
constexpr std::size_t kLogNameBufferSize = 261;
constexpr char kLogHostMutexPrefix[] = "_com.telmo.baselog.host_";
constexpr char kLogSharedClassName[] = "_com.telmo.baselog.dataclass";
constexpr char kLogSubFolder[] = "OrvexEquipment\\LOGs\\";

// "_com.telmo.baselog.host_" + process id in upper-case hex, at least six digits.
std::string LogHostMutexName(std::uint32_t processId);
// folder (with its delimiter) + module file name without folder and extension + "_" +
// computer + "_" + session + ".log". modulePath may use "\" or "/".
std::string ComposeLogFileName(const std::string& folder, const std::string& modulePath,
                               const std::string& computer, std::uint32_t session);
// Copies name into a zeroed buffer, cut to 260 bytes so the terminator always fits.
void CopyToLogNameBuffer(const std::string& name, char (&buffer)[kLogNameBufferSize]);

// The module's own text formats; the core's number and date texts follow them.
struct ModuleFormatSettings {
  char decimalSeparator;
  char dateSeparator;
  const char* shortDateFormat;
  char timeSeparator;
  const char* shortTimeFormat;
  const char* longTimeFormat;
};
const ModuleFormatSettings& ModuleFormats();

}  // namespace nc
