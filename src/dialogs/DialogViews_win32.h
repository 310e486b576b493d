// Windows only: the controller dialog and the configuration dialog as the settings
// dialog opens them.
#pragma once

#include <windows.h>

#include <string>

#include "dialogs/DriverSettings.h"

namespace nc::ui {

// The controller dialog: true on "OK", with the fields written back.
bool EditController(HWND owner, IConfigDriver* driver, std::string& code, bool& readerOut, bool& readerIn,
                    std::string& name);
// The configuration dialog of one controller; it reads by itself once shown.
void ShowConfigurationDialog(HWND owner, IConfigDriver* driver, std::int32_t address);

// Window message the configuration dialog posts to itself to start reading.
constexpr UINT kReadOnShow = WM_USER + 1;

}  // namespace nc::ui
