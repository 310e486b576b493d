// Control identifiers of the settings dialogs, shared by the views and the tests that
// drive them through window messages.
#pragma once

namespace nc::dialog_ids {

namespace settings {
constexpr int kHeader = 100, kTabs = 101, kUsbGroup = 110, kUsbRadio = 111, kToolbar = 120, kList = 121,
              kInfoFirst = 130, kAdd = 140, kDelete = 141, kEdit = 142, kLogo = 150, kModelNameLabel = 151,
              kVersionLabel = 152, kServerRadio = 112, kAddressLabel = 113, kAddressEdit = 114, kPortLabel = 115,
              kPortEdit = 116;
// The devices page's scan, and the line's health page.
constexpr int kScanButton = 143, kHealthText = 160, kHealthList = 161;
// The settings dialog's pages, in tab order.
constexpr int kConnectionPage = 0, kDevicesPage = 1, kInfoPage = 2, kHealthPage = 3, kPages = 4;
}

// The scan's progress window; "Отмена" is IDCANCEL.
namespace scan {
constexpr int kProgressText = 180, kProgressBar = 181;  // ids no other dialog has: tests find the window by them
}

namespace controller {
constexpr int kCodeEdit = 100, kNameEdit = 101, kReaderIn = 102, kReaderOut = 103, kSettingsButton = 104;
}

namespace configuration {
constexpr int kTimeEdit = 100;  // + 0..5
constexpr int kFlagBox = 200;   // + group * 10 + bit
constexpr int kReadButton = 300, kSaveButton = 301, kWaitPanel = 310, kWaitOperation = 311;
}

}  // namespace nc::dialog_ids
