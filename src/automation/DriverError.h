// The program's error class: what handlers raise and the dispatcher turns into
// code 1001 (function kind) or a COM exception (procedure kind).
#pragma once

#include <stdexcept>
#include <string>

namespace nc {

class DriverError : public std::runtime_error {
 public:
  explicit DriverError(const std::string& message)
      : std::runtime_error(message), className_("Exception") {}
  DriverError(std::string className, const std::string& message)
      : std::runtime_error(message), className_(std::move(className)) {}
  // The name of the error's kind, reported as the source of a COM exception.
  const std::string& ClassName() const { return className_; }

 private:
  std::string className_;
};

}  // namespace nc
