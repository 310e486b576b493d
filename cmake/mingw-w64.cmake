# What both MinGW-w64 cross builds share; the toolchain files name the target first
# (NC_MINGW_TRIPLE, CMAKE_SYSTEM_PROCESSOR, NC_WINE_ARCH).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${NC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NC_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The Wine prefix of a build is made for its word size; cmake/wine-env.sh reads this.
set(NC_WINE_ARCH ${NC_WINE_ARCH} CACHE INTERNAL "Wine architecture of the build's prefix")
# Tests and tools run under Wine with the private prefix of the build they belong to.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR})
