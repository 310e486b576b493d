/*
 * Initialize registers each handler under the name scripts call, so a dispatch call runs that
 * member on this object with the call's argument array and result. The properties table backs
 * GetAppProperty and SetAppProperty. DataEvent and ErrorEvent each append one pipe-joined line to
 * events, which EventCount, EventText and ClearEvents read and reset. Once OverwriteArguments has
 * set the flag, the handlers write new text over their leading arguments after using them, so a
 * test can see whether the caller's values survive the call.
 */
#include "support/manager/TestEquipmentManager.h"

#include "automation/ValueText.h"
#include "automation/DriverError.h"

namespace nc::test {

// The names given here are the only ones by which scripts reach these handlers.
void TestEquipmentManager::Initialize() {
  Procedure("GetAppProperty", &TestEquipmentManager::GetAppProperty);
  Procedure("SetAppProperty", &TestEquipmentManager::SetAppProperty);
  Procedure("DataEvent", &TestEquipmentManager::DataEvent);
  Procedure("ErrorEvent", &TestEquipmentManager::ErrorEvent);
  Procedure("EventCount", &TestEquipmentManager::EventCount);
  Procedure("EventText", &TestEquipmentManager::EventText);
  Procedure("ClearEvents", &TestEquipmentManager::ClearEvents);
  Procedure("PumpMessages", &TestEquipmentManager::PumpMessages);
  Procedure("OverwriteArguments", &TestEquipmentManager::OverwriteArguments);
}

void TestEquipmentManager::Procedure(const char* name,
                                     void (TestEquipmentManager::*handler)(VariantArray&, Variant&)) {
  // Captures this and the member pointer, turning each handler into a plain callable bound to this
  // object.
  AddProcedure(name, [this, handler](VariantArray& args, Variant& result) { (this->*handler)(args, result); });
}

void TestEquipmentManager::GetAppProperty(VariantArray& args, Variant& result) {
  // An Upper(0) below 2 is refused as fewer than three arguments. Index 1 holds the name and index
  // 2 receives the value.
  if (args.Upper(0) < 2) throw DriverError("GetAppProperty needs three arguments");
  const auto it = properties.find(args.At(1).ToText());
  // The result says whether the name was found. On a miss, argument 2 keeps whatever the caller
  // passed.
  result = Variant(it != properties.end());
  if (it != properties.end()) args.At(2) = Variant(it->second);
  // Only arguments 0 and 1 are by value. Argument 2 carries the answer and is never overwritten.
  Overwrite(args, 2);
}

void TestEquipmentManager::Overwrite(VariantArray& args, std::int32_t byValueCount) const {
  if (!overwriteByValueArguments) return;
  // Each of the first byValueCount arguments becomes fixed text plus its index. For example, with
  // a count of 3, indices 0, 1 and 2 end in "0", "1" and "2".
  for (std::int32_t i = 0; i < byValueCount; ++i) args.At(i) = Variant("перезаписано " + std::to_string(i));
}

void TestEquipmentManager::SetAppProperty(VariantArray& args, Variant& result) {
  // An existing name is replaced, and both name and value are kept as text whatever their variant
  // type.
  properties[args.At(0).ToText()] = args.At(1).ToText();
  result = Variant(true);
}

void TestEquipmentManager::Record(const char* kind, const VariantArray& args) {
  // Four arguments are needed: three by-value fields at indices 0 to 2 and the array at index 3.
  if (args.Upper(0) < 3) throw DriverError(std::string(kind) + " needs four arguments");
  // The line reads kind|arg0|arg1|arg2|array text, with the array turned to text by ArrayToText.
  events.push_back(std::string(kind) + "|" + args.At(0).ToText() + "|" + args.At(1).ToText() + "|" +
                   args.At(2).ToText() + "|" + ArrayToText(args.At(3)));
}

void TestEquipmentManager::DataEvent(VariantArray& args, Variant& result) {
  Record("DataEvent", args);
  // Record has already read the arguments before Overwrite changes the first three, so the stored
  // line holds the caller's values.
  Overwrite(args, 3);
  result = Variant(true);
}

void TestEquipmentManager::ErrorEvent(VariantArray& args, Variant& result) {
  Record("ErrorEvent", args);
  Overwrite(args, 3);
  result = Variant(true);
}

void TestEquipmentManager::EventCount(VariantArray&, Variant& result) {
  result = Variant(static_cast<std::int32_t>(events.size()));
}

void TestEquipmentManager::EventText(VariantArray& args, Variant& result) {
  const std::int32_t index = args.At(0).ToInt32();
  // Any index outside 0 to size-1 throws instead of answering with empty text.
  if (index < 0 || static_cast<std::size_t>(index) >= events.size()) throw DriverError("no such event");
  result = Variant(events[static_cast<std::size_t>(index)]);
}

void TestEquipmentManager::ClearEvents(VariantArray&, Variant& result) {
  events.clear();
  result = Variant(true);
}

void TestEquipmentManager::OverwriteArguments(VariantArray& args, Variant& result) {
  // The setting holds for every later call until it is changed again.
  overwriteByValueArguments = args.At(0).ToBool();
  result = Variant(true);
}

void TestEquipmentManager::PumpMessages(VariantArray& args, Variant& result) {
  PumpThreadMessages(args.At(0).ToInt32());
  result = Variant(true);
}

}  // namespace nc::test
