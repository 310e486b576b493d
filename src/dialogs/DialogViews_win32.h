// Windows only: the controller dialog, the configuration dialog and the line's views as
// the settings dialog opens them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "dialogs/DriverSettings.h"
#include "dialogs/LineScanDialog.h"

namespace nc::ui {

// The controller dialog: true on "OK", with the fields written back.
bool EditController(HWND owner, IConfigDriver* driver, std::string& code, bool& readerOut, bool& readerIn,
                    std::string& name);
// The configuration dialog of one controller; it reads by itself once shown.
void ShowConfigurationDialog(HWND owner, IConfigDriver* driver, std::int32_t address);

// Window message the configuration dialog posts to itself to start reading.
constexpr UINT kReadOnShow = WM_USER + 1;
// The same for the scan's progress window, to start scanning.
constexpr UINT kScanOnShow = WM_USER + 2;

// The scan of the line with its progress window, through the connection on the page
// while the driver is not enabled; what came of it.
TScanOutcome ScanWithProgress(HWND owner, ISettingsDriver& driver, const TLinkChoice& onPage);

// The health page's coloured marks, one per TControllerState in its order, at that size.
HIMAGELIST MakeStateMarks(int size);
// The health list shows these rows: rows kept where they are, their texts and marks
// replaced, rows added or taken away at the end.
void ShowHealthRows(HWND list, const std::vector<THealthRow>& rows);

}  // namespace nc::ui
