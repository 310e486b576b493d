// TManagerACParsec: the object the host creates for Parsec NC-5000 controllers on one
// RS-485 line behind an NI-01 USB adapter.
#pragma once

#include "access_control/uACLib.h"
#include "access_control/uBaseAccessController.h"

namespace nc {

namespace parsec_class {
constexpr const char* kServerName = "OrvexEq";
constexpr const char* kClassName = "ACParsecNC5000";
constexpr const char* kProgID = "OrvexEq.ACParsecNC5000";
constexpr const char* kClassID = "{08C885B7-6239-4626-8450-926A67FC8616}";
constexpr const char* kDescription = "8.2 Equipment Driver 2.0";
}  // namespace parsec_class

class TManagerACParsec : public TBaseAC {
 public:
  void DeclareSettings() override;
  void FillDeviceInfo() override;

  const TACList& Controllers() const { return controllers_; }

 private:
  TACList controllers_;
};

}  // namespace nc
