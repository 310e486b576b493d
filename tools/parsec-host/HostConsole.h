// parsec-host: a host console for the driver. It runs a script of host calls (or an
// interactive session), keeps the thread's messages flowing while it waits so that the
// driver's polling timer ticks, and prints every call's result and every event the
// moment the equipment manager receives it.
#pragma once

#include <fstream>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "automation/DispatchObject.h"

namespace nc::host {

// The console's equipment manager: answers GetAppProperty from its table and prints
// DataEvent and ErrorEvent calls.
class ConsoleManager : public TBaseObject {
 public:
  explicit ConsoleManager(std::ostream& out);
  std::map<std::string, std::string> properties;
  int events = 0;

 private:
  void GetAppProperty(VariantArray& args, Variant& result);
  void Announce(const char* kind, VariantArray& args, Variant& result);
  std::ostream& out_;
};

// Reads one value of the script language: 42, -1.5, "text", true, false, empty,
// #2013-03-24 14:05:09#, [a, b] (an array), table{a, b; c, d} (columns by rows).
bool ParseValue(const std::string& text, Variant& value, std::string& error);
// The readable form of a value; tables are drawn row by row.
std::string ShowValue(const Variant& value, const std::string& indent = "  ");

// The command line: no argument (interactive) or a script that can be read; false after
// saying what is wrong.
bool OpenScript(int argc, char** argv, std::ifstream& script);

struct ConsoleHooks {
  // Processes messages for a while (the driver's timer ticks meanwhile).
  std::function<void(unsigned)> pump;
  // Queues an event on the simulated line; false when there is none.
  std::function<bool(int address, int code, int month, int day, int hour, int minute, int second,
                      const std::string& card)> inject;
};

class HostConsole {
 public:
  HostConsole(IAutomationObject& driver, Variant manager, ConsoleManager& managerCore, std::ostream& out,
              ConsoleHooks hooks);
  // One script line; false when it could not be run (the reason is printed).
  bool RunLine(const std::string& line);
  // Every line of a stream; the number of lines that failed.
  int RunStream(std::istream& in, bool prompt);

 private:
  bool Call(const std::string& method, const std::string& argument);
  bool SetSetting(const std::string& name, const std::string& valueText);

  std::int32_t lastCode_ = 0;  // of the last call: 0 after true
  IAutomationObject& driver_;
  Variant manager_;
  ConsoleManager& managerCore_;
  std::ostream& out_;
  ConsoleHooks hooks_;
};

}  // namespace nc::host
