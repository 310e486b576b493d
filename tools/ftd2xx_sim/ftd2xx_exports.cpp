// The simulated library's exports: the D2XX functions the driver binds under their plain names
// (the Windows calling convention on win32) and a few NcSim_ calls through which a
// program that loaded the library reaches the simulated line.
#include <algorithm>
#include <cstring>
#include <string>

#include "SimLine.h"

#if defined(_WIN32)
#define NC_SIM_EXPORT extern "C"
#else
#define NC_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using nc::FT_DWORD;
using nc::FT_HANDLE;
using nc::FT_PROGRAM_DATA;
using nc::FT_STATUS;
using nc::FT_UCHAR;
using nc::FT_WORD;
using nc::sim::Line;

NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_ListDevices(void* a, void* b, FT_DWORD flags) {
  return Line().ListDevices(a, b, flags);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_Open(int device, FT_HANDLE* handle) { return Line().Open(device, handle); }
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
  return Line().OpenEx(arg, flags, handle);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_Close(FT_HANDLE handle) { return Line().Close(handle); }
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_Read(FT_HANDLE h, void* buffer, FT_DWORD n, FT_DWORD* read) {
  return Line().Read(h, buffer, n, read);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_Write(FT_HANDLE h, void* buffer, FT_DWORD n, FT_DWORD* written) {
  return Line().Write(h, buffer, n, written);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_SetBaudRate(FT_HANDLE h, FT_DWORD baud) { return Line().SetBaudRate(h, baud); }
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_SetDataCharacteristics(FT_HANDLE h, FT_UCHAR bits, FT_UCHAR stop,
                                                           FT_UCHAR parity) {
  return Line().SetDataCharacteristics(h, bits, stop, parity);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_SetFlowControl(FT_HANDLE h, FT_WORD flow, FT_UCHAR xon, FT_UCHAR xoff) {
  return Line().SetFlowControl(h, flow, xon, xoff);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_SetTimeouts(FT_HANDLE h, FT_DWORD readMs, FT_DWORD writeMs) {
  return Line().SetTimeouts(h, readMs, writeMs);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_EE_Read(FT_HANDLE h, FT_PROGRAM_DATA* data) { return Line().EE_Read(h, data); }
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_GetQueueStatus(FT_HANDLE h, FT_DWORD* waiting) {
  return Line().GetQueueStatus(h, waiting);
}
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_Purge(FT_HANDLE h, FT_DWORD mask) { return Line().Purge(h, mask); }
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_SetLatencyTimer(FT_HANDLE h, FT_UCHAR ms) { return Line().SetLatencyTimer(h, ms); }
NC_SIM_EXPORT FT_STATUS NC_FTAPI FT_SetChars(FT_HANDLE h, FT_UCHAR eventChar, FT_UCHAR eventOn, FT_UCHAR errorChar,
                                             FT_UCHAR errorOn) {
  return Line().SetChars(h, eventChar, eventOn, errorChar, errorOn);
}

// Replaces the line by a scenario text (the format of README.md); 1 on success.
NC_SIM_EXPORT int NcSim_LoadScenario(const char* text) {
  std::string error;
  return Line().LoadScenario(text ? text : "", error) ? 1 : 0;
}
// Queues an event at a controller; card is 8 characters or null/empty for none.
NC_SIM_EXPORT void NcSim_InjectEvent(int address, int code, int month, int day, int hour, int minute,
                                     int second, const char* card) {
  nc::sim::SimEvent e;
  e.code = code;
  e.month = month;
  e.day = day;
  e.hour = hour;
  e.minute = minute;
  e.second = second;
  e.card = card ? card : "";
  Line().InjectEvent(address, e);
}
NC_SIM_EXPORT int NcSim_FrameCount() { return static_cast<int>(Line().Frames().size()); }
// Copies frame index into buffer; returns its full length, -1 for no such frame.
NC_SIM_EXPORT int NcSim_GetFrame(int index, unsigned char* buffer, int size) {
  const auto frames = Line().Frames();
  if (index < 0 || static_cast<std::size_t>(index) >= frames.size()) return -1;
  const auto& f = frames[static_cast<std::size_t>(index)];
  if (buffer != nullptr && size > 0)
    std::memcpy(buffer, f.data(), std::min<std::size_t>(f.size(), static_cast<std::size_t>(size)));
  return static_cast<int>(f.size());
}
NC_SIM_EXPORT void NcSim_ClearFrames() { Line().ClearFrames(); }
NC_SIM_EXPORT int NcSim_OpenPorts() { return Line().OpenPorts(); }
