// Our declarations of the FTDI D2XX interface, as the vendor's D2XX Programmer's Guide
// publishes it, and the run-time binding: the eleven functions the link needs, and four
// it uses when the library has them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define NC_FTAPI __stdcall
#else
#define NC_FTAPI
#endif

namespace nc {

using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;
using FT_DWORD = std::uint32_t;
using FT_WORD = std::uint16_t;
using FT_UCHAR = std::uint8_t;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_OTHER_ERROR = 18;

constexpr FT_DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr FT_DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr FT_UCHAR FT_BITS_8 = 8;
constexpr FT_UCHAR FT_STOP_BITS_1 = 0;
constexpr FT_UCHAR FT_PARITY_NONE = 0;
constexpr FT_WORD FT_FLOW_NONE = 0;
constexpr FT_DWORD FT_PURGE_RX = 1;
constexpr FT_DWORD FT_PURGE_TX = 2;

// EEPROM program data, version 2 (FT232R extensions). Vendor layout: natural
// alignment, so the four text pointers and the padding follow the pointer size.
struct FT_PROGRAM_DATA {
  FT_DWORD Signature1;  // 0
  FT_DWORD Signature2;  // 0xFFFFFFFF
  FT_DWORD Version;     // 2
  FT_WORD VendorId;
  FT_WORD ProductId;
  char* Manufacturer;    // 32 bytes
  char* ManufacturerId;  // 16 bytes
  char* Description;     // 64 bytes
  char* SerialNumber;    // 16 bytes
  FT_WORD MaxPower;
  FT_WORD PnP;
  FT_WORD SelfPowered;
  FT_WORD RemoteWakeup;
  // version 0 tail (chip rev 4)
  FT_UCHAR Rev4, IsoIn, IsoOut, PullDownEnable, SerNumEnable, USBVersionEnable;
  FT_WORD USBVersion;
  // version 1: dual-channel chips
  FT_UCHAR Rev5, IsoInA, IsoInB, IsoOutA, IsoOutB, PullDownEnable5, SerNumEnable5,
      USBVersionEnable5;
  FT_WORD USBVersion5;
  FT_UCHAR AIsHighCurrent, BIsHighCurrent, IFAIsFifo, IFAIsFifoTar, IFAIsFastSer, AIsVCP,
      IFBIsFifo, IFBIsFifoTar, IFBIsFastSer, BIsVCP;
  // version 2: single-channel R chips
  FT_UCHAR UseExtOsc, HighDriveIOs, EndpointSize, PullDownEnableR, SerNumEnableR, InvertTXD,
      InvertRXD, InvertRTS, InvertCTS, InvertDTR, InvertDSR, InvertDCD, InvertRI, Cbus0, Cbus1,
      Cbus2, Cbus3, Cbus4, RIsD2XX;
};
// Worked out from the vendor's declaration: 12 bytes of signatures and version, two
// IDs, the pointers (4 or 8 bytes each, aligned), the power and flag words, then 45
// bytes and two words of chip options, rounded up to the pointer alignment.
constexpr bool kWidePointers = sizeof(void*) == 8;
static_assert(offsetof(FT_PROGRAM_DATA, Manufacturer) == 16, "D2XX program data: text pointers");
static_assert(offsetof(FT_PROGRAM_DATA, SerialNumber) == (kWidePointers ? 40 : 28), "D2XX program data: text pointers");
static_assert(offsetof(FT_PROGRAM_DATA, MaxPower) == (kWidePointers ? 48 : 32), "D2XX program data: power word");
static_assert(offsetof(FT_PROGRAM_DATA, RIsD2XX) == (kWidePointers ? 102 : 86), "D2XX program data: last field");
static_assert(sizeof(FT_PROGRAM_DATA) == (kWidePointers ? 104 : 88), "D2XX program data must keep the vendor layout");

constexpr std::size_t kEeManufacturerSize = 32;
constexpr std::size_t kEeManufacturerIdSize = 16;
constexpr std::size_t kEeDescriptionSize = 64;
constexpr std::size_t kEeSerialNumberSize = 16;

using PFT_ListDevices = FT_STATUS(NC_FTAPI*)(void* arg1, void* arg2, FT_DWORD flags);
using PFT_Open = FT_STATUS(NC_FTAPI*)(int device, FT_HANDLE* handle);
using PFT_OpenEx = FT_STATUS(NC_FTAPI*)(void* arg, FT_DWORD flags, FT_HANDLE* handle);
using PFT_Close = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle);
using PFT_Read = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, void* buffer, FT_DWORD toRead,
                                      FT_DWORD* read);
using PFT_Write = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, void* buffer, FT_DWORD toWrite,
                                       FT_DWORD* written);
using PFT_SetBaudRate = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_DWORD baud);
using PFT_SetDataCharacteristics = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_UCHAR wordLength,
                                                        FT_UCHAR stopBits, FT_UCHAR parity);
using PFT_SetFlowControl = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_WORD flow, FT_UCHAR xon,
                                                FT_UCHAR xoff);
using PFT_SetTimeouts = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs);
using PFT_EE_Read = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_PROGRAM_DATA* data);
using PFT_GetQueueStatus = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_DWORD* waiting);
using PFT_Purge = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_DWORD mask);
using PFT_SetLatencyTimer = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_UCHAR milliseconds);
using PFT_SetChars = FT_STATUS(NC_FTAPI*)(FT_HANDLE handle, FT_UCHAR eventChar, FT_UCHAR eventOn,
                                          FT_UCHAR errorChar, FT_UCHAR errorOn);

// The entry points the link uses. A table with null entries stands for "library not
// loaded": every user checks before calling. The last four are optional: a library
// without them still binds, and the link then does without.
struct D2xxFunctions {
  PFT_ListDevices ListDevices = nullptr;
  PFT_Open Open = nullptr;
  PFT_OpenEx OpenEx = nullptr;
  PFT_Close Close = nullptr;
  PFT_Read Read = nullptr;
  PFT_Write Write = nullptr;
  PFT_SetBaudRate SetBaudRate = nullptr;
  PFT_SetDataCharacteristics SetDataCharacteristics = nullptr;
  PFT_SetFlowControl SetFlowControl = nullptr;
  PFT_SetTimeouts SetTimeouts = nullptr;
  PFT_EE_Read EE_Read = nullptr;
  PFT_GetQueueStatus GetQueueStatus = nullptr;
  PFT_Purge Purge = nullptr;
  PFT_SetLatencyTimer SetLatencyTimer = nullptr;
  PFT_SetChars SetChars = nullptr;

  // Every required entry point is there.
  bool Complete() const;
};

// The usage mutex that keeps the library to one driver instance in the session.
constexpr char kD2xxUsageMutex[] = "{46BC2451-DDCE-4465-BE22-9BA15EBBE14D}";
// "ftd2xx.dll" on Windows, "libftd2xx.so" elsewhere.
extern const char* const kD2xxLibraryName;

// The process-wide binding. Its table stays all null while the library is not loaded.
const D2xxFunctions& D2xx();
bool LoadD2xx();
void UnloadD2xx();
bool D2xxLoaded();

namespace detail {
// Library loading, once per OS.
void* OsLoadLibrary(const char* name);
void* OsFindFunction(void* library, const char* name);
void OsFreeLibrary(void* library);
}  // namespace detail

}  // namespace nc
