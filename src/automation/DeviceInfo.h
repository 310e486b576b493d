// The device information the host reads with GetDeviceInfo, and the texts made of it.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

// Fields in host order.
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

std::string ContactText(const std::string& email, const std::string& web,
                        const std::string& phone, const std::string& address);
std::string VersionText(std::int32_t major, std::int32_t minor, std::int32_t build);

}  // namespace nc
