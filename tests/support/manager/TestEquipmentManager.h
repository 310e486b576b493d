// The equipment manager of the end-to-end tests: a dispatch object that answers
// GetAppProperty from its own table through the by-reference argument, records every
// DataEvent and ErrorEvent, and can pump window messages for a while.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "automation/DispatchObject.h"

namespace nc::test {

class TestEquipmentManager : public TBaseObject {
 public:
  void Initialize() override;

  std::map<std::string, std::string> properties;
  std::vector<std::string> events;  // "DataEvent|device|event|data|value text"
  // Writes over the by-value arguments of GetAppProperty and the events after reading
  // them, as dispatchers of the host's family may.
  bool overwriteByValueArguments = false;

 private:
  void Procedure(const char* name, void (TestEquipmentManager::*handler)(VariantArray&, Variant&));
  void GetAppProperty(VariantArray& args, Variant& result);
  void SetAppProperty(VariantArray& args, Variant& result);
  void DataEvent(VariantArray& args, Variant& result);
  void ErrorEvent(VariantArray& args, Variant& result);
  void EventCount(VariantArray& args, Variant& result);
  void EventText(VariantArray& args, Variant& result);
  void ClearEvents(VariantArray& args, Variant& result);
  void PumpMessages(VariantArray& args, Variant& result);
  void OverwriteArguments(VariantArray& args, Variant& result);
  void Record(const char* kind, const VariantArray& args);
  void Overwrite(VariantArray& args, std::int32_t byValueCount) const;
};

// Processes the thread's window messages for the given time.
void PumpThreadMessages(int milliseconds);

}  // namespace nc::test
