# Cross build of the 32-bit Windows driver with MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NC_MINGW_TRIPLE i686-w64-mingw32)
set(NC_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
