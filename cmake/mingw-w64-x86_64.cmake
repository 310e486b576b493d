# Cross build of the 64-bit Windows driver with MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NC_MINGW_TRIPLE x86_64-w64-mingw32)
set(NC_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
