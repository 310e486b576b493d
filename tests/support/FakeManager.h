// An equipment manager for native tests: answers GetAppProperty from a table through
// its by-reference argument and records DataEvent/ErrorEvent calls.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "automation/DriverError.h"
#include "automation/Variant.h"

namespace nc::test {

class FakeManager final : public RefCountedAutomationObject {
 public:
  struct Call {
    std::string method;
    std::vector<Variant> args;  // as received, by-reference ones resolved
  };

  std::map<std::string, std::string> properties;
  bool answerFalse = false;
  bool failCalls = false;
  std::vector<Call> calls;
  // Runs inside every call, as a host's own code would (it may even release the driver).
  std::function<void(const std::string& method)> onCall;

  Variant CallMethod(const std::string& name, std::vector<Variant>& args) override {
    Call call{name, {}};
    for (const Variant& a : args) call.args.push_back(a.Deref());
    calls.push_back(call);
    if (onCall) onCall(name);
    if (failCalls) throw DriverError("EOleException", "сбой менеджера");
    if (name == "GetAppProperty") {
      if (args.size() != 3 || !args[2].IsByRef()) throw DriverError("bad GetAppProperty call");
      const auto it = properties.find(args[1].ToText());
      if (it != properties.end()) args[2].StoreThrough(Variant(it->second));
      return Variant(!answerFalse && it != properties.end());
    }
    if (name == "DataEvent" || name == "ErrorEvent") {
      if (args.size() != 4 || !args[3].IsByRef()) throw DriverError("bad event call");
      return Variant(true);
    }
    throw DriverError("EOleSysError", "unknown method " + name);
  }

  std::size_t CountOf(const std::string& method) const {
    std::size_t n = 0;
    for (const Call& c : calls) n += c.method == method;
    return n;
  }
};

}  // namespace nc::test
