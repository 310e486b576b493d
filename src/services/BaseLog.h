// Module-wide set-up done when the module is loaded: the event-log location that all
// modules of the family in one process share, and the module's number and date
// formats. The module's entry point calls OnModuleLoad/OnModuleUnload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nc {

namespace services {
// At load (DLL_PROCESS_ATTACH, or program start): settles the event-log location.
// moduleHandle is the module's own instance handle (HINSTANCE on Windows; natively
// any address inside the module, or null for the main program).
void OnModuleLoad(void* moduleHandle);
// At unload, in reverse order: releases every named lock still held, then the
// logging unit's mutex and shared class.
void OnModuleUnload();
}  // namespace services

// Full path of the process's event-log file (UTF-8); empty before OnModuleLoad.
std::string EventLogFileName();
// The event-log folder with a trailing delimiter; empty when it was not settled here.
std::string EventLogFolder();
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
