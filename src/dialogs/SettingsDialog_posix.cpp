/*
 * Without windows, the dialog always reports cancelled and saves nothing.
 */
#include "dialogs/SettingsDialog.h"

namespace nc {

bool ShowSettingsDialog(ISettingsDriver&) { return false; }

}  // namespace nc
