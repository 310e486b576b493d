# nc_add_library(NAME [DEPS lib...]): a static library of the .cpp files in the current
# folder; files ending in _win32.cpp are built only for Windows, _posix.cpp only elsewhere.
function(nc_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  nc_filter_platform_sources(sources)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(nc_filter_platform_sources var)
  set(list ${${var}})
  if(WIN32)
    list(FILTER list EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER list EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${var} ${list} PARENT_SCOPE)
endfunction()

# nc_add_test(NAME SOURCES src... [LIBS lib...] [WIN32_ONLY] [NATIVE_ONLY] [PORTABLE]
#             [LAUNCHER command...]):
# a GoogleTest program registered with ctest (run under Wine for the Windows builds);
# LAUNCHER runs it (the program's path last), for tests that need a set-up around them.
# PORTABLE: it exercises only portable code, which the native, sanitizer and 32-bit
# Windows runs cover; the 64-bit Windows build leaves it out.
function(nc_add_test name)
  cmake_parse_arguments(ARG "WIN32_ONLY;NATIVE_ONLY;PORTABLE" "" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  if(ARG_WIN32_ONLY AND NOT WIN32)
    return()
  endif()
  if(ARG_PORTABLE AND NC_WINE_ARCH STREQUAL "win64")
    return()
  endif()
  if(ARG_NATIVE_ONLY AND WIN32)
    return()
  endif()
  set(sources ${ARG_SOURCES})
  nc_filter_platform_sources(sources)
  add_executable(${name} ${sources} ${NC_VERSION_RC})
  # The code under test is built as shipped, in its libraries; the test's own files need
  # no optimiser time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  target_precompile_headers(${name} REUSE_FROM nc_test_pch)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE
    NC_VERSION_MAJOR=${NC_VERSION_MAJOR} NC_VERSION_MINOR=${NC_VERSION_MINOR}
    NC_VERSION_RELEASE=${NC_VERSION_RELEASE} NC_VERSION_BUILD=${NC_VERSION_BUILD})
  if(ARG_LAUNCHER)
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# nc_add_subfolders([EXCEPT name...]): adds every subfolder that has a CMakeLists.txt.
function(nc_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(leaf ${child} NAME)
    if(leaf IN_LIST ARG_EXCEPT)
      continue()
    endif()
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# nc_add_sources(TARGET): adds the current folder's .cpp files (filtered by platform)
# to a library defined in another folder, for subsystems that build into one library.
function(nc_add_sources target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  nc_filter_platform_sources(sources)
  target_sources(${target} PRIVATE ${sources})
endfunction()

# nc_simulated_line_environment(TESTS test... [SIM file] [SIM_LOG file] [EXTRA VAR=value...]):
# the tests run against the simulated D2XX library: the line it describes (empty: its
# default line), its frame log (empty: none), named locks in the build's own folder,
# and natively the library's folder on the loader path (the address sanitizer's dlopen
# does not follow a program's run path).
function(nc_simulated_line_environment)
  cmake_parse_arguments(ARG "" "SIM;SIM_LOG" "TESTS;EXTRA" ${ARGN})
  set(env "NC5000_SIM=${ARG_SIM}" "NC5000_SIM_LOG=${ARG_SIM_LOG}" "NC5000_LOCK_DIR=${CMAKE_BINARY_DIR}/locks"
      ${ARG_EXTRA})
  if(NOT WIN32)
    list(APPEND env "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:ftd2xx_sim>")
  endif()
  set_tests_properties(${ARG_TESTS} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# nc_add_benchmark(NAME SOURCES src... LIBS lib... [INCLUDES dir...]): a Google Benchmark
# program, natively, run by hand (not part of ctest). The sanitizer build leaves it out
# of its default target: no test needs it, and figures taken there mean nothing.
function(nc_add_benchmark name)
  if(WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src ${ARG_INCLUDES})
  if(NC_SANITIZE)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
