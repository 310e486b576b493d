/*
 * Builds the developer contact block and the dotted version string from device information fields.
 */
#include "automation/DeviceInfo.h"

namespace nc {

std::string ContactText(const std::string& email, const std::string& web, const std::string& phone,
                        const std::string& address) {
  // Each line is a label, a tab and the value, ended by CRLF, the last line included.
  return "E-mail:\t" + email + "\r\nWeb:\t" + web + "\r\nТел:\t" + phone + "\r\nАдрес:\t" + address +
         "\r\n";
}

std::string VersionText(std::int32_t major, std::int32_t minor, std::int32_t build) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

}  // namespace nc
