// The settings dialogs as the driver opens them. On Windows real modal dialogs; the
// native build has no windows, and the dialog answers "cancelled".
#pragma once

#include "dialogs/DriverSettings.h"
#include "parsec/ParsecDriver.h"

namespace nc {

// The driver's settings dialog over the driver object itself; what the module puts in
// place with TManagerACParsec::SetSettingsDialog.
bool ShowDriverSettings(TManagerACParsec& driver);

// Shows the driver settings dialog modally; true when the operator confirmed it (the
// dialog has then written InterfaceType and ControllersList through the driver).
bool ShowSettingsDialog(ISettingsDriver& driver);

}  // namespace nc
