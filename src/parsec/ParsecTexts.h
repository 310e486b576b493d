// The program's Russian texts for the Parsec driver, kept in one table so that a
// translation touches one file only.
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
  Count
};

// UTF-8 text of a resource.
const std::string& ParsecRes(TParsecRes id);

}  // namespace nc
