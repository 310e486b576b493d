// A stand-in ftd2xx.dll with the entry points the driver binds, each importing
// NcImportProbe from nc_import_probe.dll, so that the library cannot load without it.
// Nothing calls these: the test only binds them.
#include <windows.h>

extern "C" __declspec(dllimport) unsigned long NcImportProbe();

#define NC_STUB(name) \
  extern "C" __declspec(dllexport) unsigned long __stdcall name() { return NcImportProbe(); }

NC_STUB(FT_ListDevices)
NC_STUB(FT_Open)
NC_STUB(FT_OpenEx)
NC_STUB(FT_Close)
NC_STUB(FT_Read)
NC_STUB(FT_Write)
NC_STUB(FT_SetBaudRate)
NC_STUB(FT_SetDataCharacteristics)
NC_STUB(FT_SetFlowControl)
NC_STUB(FT_SetTimeouts)
NC_STUB(FT_EE_Read)
