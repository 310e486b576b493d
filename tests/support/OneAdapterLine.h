// A D2XX table of one NI-01 adapter that takes every frame and whose reads the caller
// supplies: for tests and fuzzers that hand the decoders replies of their own.
#pragma once

#include <cstring>

#include "link/UsbLink.h"

namespace nc::test {

namespace one_adapter {
inline FT_STATUS NC_FTAPI ListDevices(void* count, void*, FT_DWORD) {
  *static_cast<FT_DWORD*>(count) = 1;
  return FT_OK;
}
inline FT_STATUS NC_FTAPI Open(int, FT_HANDLE* h) {
  *h = reinterpret_cast<FT_HANDLE>(1);
  return FT_OK;
}
inline FT_STATUS NC_FTAPI OpenEx(void*, FT_DWORD, FT_HANDLE* h) {
  *h = reinterpret_cast<FT_HANDLE>(2);
  return FT_OK;
}
inline FT_STATUS NC_FTAPI Close(FT_HANDLE) { return FT_OK; }
inline FT_STATUS NC_FTAPI EeRead(FT_HANDLE, FT_PROGRAM_DATA* d) {
  d->VendorId = kNi01VendorId;
  d->ProductId = kNi01ProductId;
  std::strcpy(d->Description, "NI-01");
  std::strcpy(d->SerialNumber, "T1");
  return FT_OK;
}
inline FT_STATUS NC_FTAPI Write(FT_HANDLE, void*, FT_DWORD size, FT_DWORD* written) {
  *written = size;
  return FT_OK;
}
inline FT_STATUS NC_FTAPI Baud(FT_HANDLE, FT_DWORD) { return FT_OK; }
inline FT_STATUS NC_FTAPI Data(FT_HANDLE, FT_UCHAR, FT_UCHAR, FT_UCHAR) { return FT_OK; }
inline FT_STATUS NC_FTAPI Flow(FT_HANDLE, FT_WORD, FT_UCHAR, FT_UCHAR) { return FT_OK; }
inline FT_STATUS NC_FTAPI Timeouts(FT_HANDLE, FT_DWORD, FT_DWORD) { return FT_OK; }
}  // namespace one_adapter

inline D2xxFunctions OneAdapterLine(PFT_Read read) {
  D2xxFunctions t;
  t.ListDevices = one_adapter::ListDevices;
  t.Open = one_adapter::Open;
  t.OpenEx = one_adapter::OpenEx;
  t.Close = one_adapter::Close;
  t.Read = read;
  t.Write = one_adapter::Write;
  t.SetBaudRate = one_adapter::Baud;
  t.SetDataCharacteristics = one_adapter::Data;
  t.SetFlowControl = one_adapter::Flow;
  t.SetTimeouts = one_adapter::Timeouts;
  t.EE_Read = one_adapter::EeRead;
  return t;
}

}  // namespace nc::test
