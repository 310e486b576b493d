// Shared helpers of the automation layer: value text for the debug log, device
// information texts, the module's own path, version and folders, word splitting,
// COM-array element access and the daily debug-log writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation/Variant.h"
#include "automation/uDateTime.h"

namespace nc {

// The device information the host reads with GetDeviceInfo, fields in host order.
struct TDeviceInfoStruct {
  std::string EquipmentType;
  std::string ModelID;
  std::string ModelName;
  std::int32_t VersionMajor = 0;
  std::int32_t VersionMinor = 0;
  std::int32_t VersionBuild = 0;
  std::string ProgID;
  std::int32_t Revision = 0;
  bool HasSettingsDialog = false;
  std::string Description;
  std::string DeveloperName;
  std::string DeveloperEmail;
  std::string DeveloperWeb;
  std::string DeveloperPhone;
  std::string DeveloperAddress;
};

std::string ValueToText(const Variant& value);
std::string ArrayToText(const Variant& value);

std::string ContactText(const std::string& email, const std::string& web,
                        const std::string& phone, const std::string& address);
std::string VersionText(std::int32_t major, std::int32_t minor, std::int32_t build);

struct FileVersionInfo {
  std::uint16_t major = 0, minor = 0, release = 0, build = 0;
};
// The version resource of a file; an empty path means the driver's own module.
FileVersionInfo FileVersion(const std::string& path = std::string());

// Full path of the module that holds this code (the driver DLL, not the host).
std::string ModulePath();
// The all-users application-data folder, with a trailing delimiter.
std::string CommonDataFolder();

// Words are maximal runs of characters not in the delimiter set; numbers from 1.
std::size_t WordPos(std::size_t n, const std::string& text, const std::string& delimiters);
std::string WordAt(std::size_t n, const std::string& text, const std::string& delimiters);
std::size_t WordTotal(const std::string& text, const std::string& delimiters);

// Elements 0..n of a one-dimensional array (held in the value or given directly).
std::vector<Variant> ArrayElementsOut(const Variant& array, std::int32_t n);
void ArrayElementIn(Variant& array, std::int32_t index, const Variant& value);

// Where and whether the debug log is written; owned by the dispatch object.
struct DebugLogState {
  bool on = false;
  std::string folder;
  IClock* clock = nullptr;  // the system clock when not set
};

// Appends one entry to the daily debug log when it is on; raises EInOutError when the
// file cannot be written.
void WriteDebugLine(const DebugLogState& log, const std::string& caption,
                    const std::string& text, bool captionOnly);

}  // namespace nc
