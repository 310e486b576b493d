// The program's Russian texts for the Parsec driver and its event buffer, kept in one
// table so that a translation touches one file only.
#pragma once

#include <string>

namespace nc {

enum class TParsecRes {
  // Event descriptions.
  EvReaderHacked,
  EvCaseOpened,
  EvDoorSensorBroken,
  EvAlarmSensorBroken,
  EvAlarmSensorShorted,
  EvInternalReaderHacked,
  EvControllerOff,
  EvDeniedBlocked,
  EvDeniedNoKey,
  EvDeniedGuardMode,
  EvDeniedTimeProfile,
  EvMainsOff,
  EvBatteryLow,
  EvEntrance,
  EvExit,
  // Event buffer messages.
  StoreCreateFailed,
  StoreOpenFailed,
  StoreReadFailed,
  StoreWriteFailed,
  StoreBusy,
  StoreDamaged,
  StoreFolderFailed,
  StoreSetAsideFailed,
  Count
};

// UTF-8 text of a resource.
const std::string& ParsecRes(TParsecRes id);

}  // namespace nc
