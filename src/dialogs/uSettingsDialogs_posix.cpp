/*
 * Settings dialog entry point that shows nothing on this build and always answers false.
 */
#include "dialogs/uSettingsDialogs.h"

namespace nc {

bool ShowSettingsDialog(ISettingsDriver&) { return false; }

}  // namespace nc
