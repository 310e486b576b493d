# Runs parsec-line against the simulated line and checks exit codes and the frames it
# wrote. Called by ctest with PROGRAM, EMULATOR (empty natively) and WORKDIR.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
set(ENV{NC5000_SIM} "")

# run(<expected exit code> <expected frame log> args...): a fresh empty log each time;
# the log is named relative to the working folder so Wine and Linux agree on it.
function(run expected_rc expected_log)
  file(WRITE ${WORKDIR}/frames.log "")
  set(ENV{NC5000_SIM_LOG} "frames.log")
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
    WORKING_DIRECTORY ${WORKDIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(READ ${WORKDIR}/frames.log log)
  if(NOT rc STREQUAL "${expected_rc}")
    message(FATAL_ERROR "parsec-line ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}${err}")
  endif()
  if(NOT log STREQUAL "${expected_log}")
    message(FATAL_ERROR "parsec-line ${ARGN}: frames\n[${log}]\nexpected\n[${expected_log}]")
  endif()
  message(STATUS "parsec-line ${ARGN}: exit ${rc}: ${out}")
  set(last_out "${out}" PARENT_SCOPE)
endfunction()

run(0 "2A 85 6A 43 35 40\n" reset-cards 5)
run(1 "" set-mode 5 6)
run(0 "2A 81 83 30 30 30 30 41 42 43 44 80 81 82 41 46 40\n" upload-card 1 43981 0 1 2)
run(0 "2A 81 83 30 30 30 30 41 42 43 44 80 81 82 41 46 40\n" upload-card 1 0xABCD x0 $1 2)
# Cards up to 4294967295, decimal as hexadecimal; the check digits worked out by hand.
run(0 "2A 81 83 38 30 30 30 30 30 30 30 80 81 82 41 33 40\n" upload-card 1 2147483648 0 1 2)
run(0 "2A 81 83 46 46 46 46 46 46 46 46 80 81 82 41 42 40\n" upload-card 1 4294967295 0 1 2)
run(0 "2A 81 83 46 46 46 46 46 46 46 46 80 81 82 41 42 40\n" upload-card 1 0xFFFFFFFF 0 1 2)
run(2 "" upload-card 1 4294967296 0 1 2)
run(2 "" upload-card 1 -1 0 1 2)
run(0 "2A FF C2 85 94 80 A4 83 83 81 89 32 41 40\n" set-time "2013-03-24 14:05:09")
# Address 9 has no controller on the default line: no answer.
run(1 "2A 89 6A 43 39 40\n" reset-cards 9)
run(1 "2A 85 A1 30 45 40\n" read-event 5 --discard)
# read-event takes the event off the controller: without a place for it, nothing is
# sent at all.
run(2 "" read-event 5)
run(2 "" read-event 5 --buffer)
run(2 "" read-event 5 --keep buf)
# A buffer that cannot be had (a file in place of the folder, a name too long for the
# system) exits 2 before anything is sent.
file(WRITE ${WORKDIR}/afile "not a folder")
run(2 "" read-event 5 --buffer afile)
string(REPEAT "x" 300 long_name)
run(2 "" read-event 5 --buffer ${long_name})
# On Windows the D2XX library comes from the system folder, the program's folder or the
# driver's, never from the current folder or the PATH: a parsec-line standing alone does
# not take the one planted in the folder it runs in (and on the PATH), and takes it
# once it lies beside it.
if(EMULATOR)
  get_filename_component(program_dir ${PROGRAM} DIRECTORY)
  file(REMOVE_RECURSE ${WORKDIR}/alone ${WORKDIR}/planted)
  file(MAKE_DIRECTORY ${WORKDIR}/alone ${WORKDIR}/planted)
  file(COPY ${PROGRAM} DESTINATION ${WORKDIR}/alone)
  file(COPY ${program_dir}/ftd2xx.dll DESTINATION ${WORKDIR}/planted)
  get_filename_component(program_name ${PROGRAM} NAME)
  set(saved_path "$ENV{WINEPATH}")
  set(ENV{WINEPATH} "Z:${WORKDIR}/planted")
  execute_process(COMMAND ${EMULATOR} ${WORKDIR}/alone/${program_name} list
    WORKING_DIRECTORY ${WORKDIR}/planted RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "2" OR NOT err MATCHES "cannot bind")
    message(FATAL_ERROR "parsec-line alone took a planted library: exit ${rc}\n${out}${err}")
  endif()
  file(COPY ${program_dir}/ftd2xx.dll DESTINATION ${WORKDIR}/alone)
  execute_process(COMMAND ${EMULATOR} ${WORKDIR}/alone/${program_name} list
    WORKING_DIRECTORY ${WORKDIR}/planted RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ENV{WINEPATH} "${saved_path}")
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "parsec-line with the library beside it: exit ${rc}\n${out}${err}")
  endif()
  message(STATUS "the D2XX library only from trusted folders: ${out}")
endif()

# A folder it may not write (natively, as a user without rights: root ignores mode bits).
# The reader gets a folder of its own under the system's temporary folder, with the
# program and the simulated library, since the build tree may be closed to other users.
if(NOT EMULATOR)
  string(RANDOM LENGTH 8 tag)
  set(reader_dir /tmp/nc-parsec-line-reader-${tag})
  file(REMOVE_RECURSE ${reader_dir})
  file(MAKE_DIRECTORY ${reader_dir}/ro)
  file(COPY ${PROGRAM} DESTINATION ${reader_dir})
  foreach(dir IN LISTS ENV{LD_LIBRARY_PATH})
    file(GLOB libraries ${dir}/libftd2xx.so*)
    if(libraries)
      file(COPY ${libraries} DESTINATION ${reader_dir})
    endif()
  endforeach()
  get_filename_component(program_name ${PROGRAM} NAME)
  file(CHMOD ${reader_dir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  file(CHMOD ${reader_dir}/ro PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(WRITE ${reader_dir}/frames.log "")
  file(CHMOD ${reader_dir}/frames.log PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ WORLD_WRITE)
  set(as_reader "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    set(as_reader setpriv --reuid=65534 --regid=65534 --clear-groups)
  endif()
  set(saved_locks "$ENV{NC5000_LOCK_DIR}")
  set(saved_libraries "$ENV{LD_LIBRARY_PATH}")
  unset(ENV{NC5000_LOCK_DIR})  # the reader's own lock folder
  set(ENV{LD_LIBRARY_PATH} ${reader_dir})
  set(ENV{NC5000_SIM_LOG} "frames.log")
  execute_process(COMMAND ${as_reader} ${reader_dir}/${program_name} read-event 5 --buffer ro
    WORKING_DIRECTORY ${reader_dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ENV{NC5000_LOCK_DIR} "${saved_locks}")
  set(ENV{LD_LIBRARY_PATH} "${saved_libraries}")
  file(READ ${reader_dir}/frames.log log)
  file(REMOVE_RECURSE ${reader_dir})
  if(NOT rc STREQUAL "2" OR NOT log STREQUAL "" OR NOT err MATCHES "event buffer")
    message(FATAL_ERROR "read-event into a read-only folder: exit ${rc}, frames [${log}]\n${out}${err}")
  endif()
  message(STATUS "read-event into a read-only folder: exit ${rc}: ${err}")
endif()
run(0 "" list)
run(2 "" reset-cards 128)
run(2 "" set-mode five 1)
run(2 "" set-time "2013-02-30 10:00:00")
run(2 "" write-config 3 8A8)
run(2 "" frobnicate 1)

# An event on controller 5, a different one in each scenario: the two kinds the driver
# keeps go into the buffer as the driver keeps them, read back from the bytes of
# transact.dbf (its printable runs: each row is the mark, ID, EVENT, EDATE and CARD side
# by side); a configuration part (90) is not a kept kind; --discard keeps nothing.
file(REMOVE_RECURSE ${WORKDIR}/buf)
foreach(queued "64 03-20 08:15:42 0000ABCD" "20 03-21 23:59:01" "90 03-22 10:00:00 00001234" "64 03-23 10:00:00 00005678")
  file(WRITE ${WORKDIR}/events.sim "adapter SIM00001\nevent 5 ${queued}\n")
  set(ENV{NC5000_SIM} "events.sim")
  if(queued MATCHES "5678")
    run(0 "2A 85 A1 30 45 40\n" read-event 5 --discard)
  else()
    run(0 "2A 85 A1 30 45 40\n" read-event 5 --buffer buf)
  endif()
endforeach()
file(STRINGS ${WORKDIR}/buf/transact.dbf rows REGEX "^ 5 ")
if(NOT rows MATCHES "^ 5          64[0-9][0-9][0-9][0-9]03200815420000ABCD 5          20[0-9][0-9][0-9][0-9]0321235901 *$")
  message(FATAL_ERROR "transact.dbf rows: [${rows}]")
endif()
set(ENV{NC5000_SIM} "")

# scan: every address from 0 to 126 asked for its status once, in order (the check
# digits worked out here from the frame's bytes), and exactly the controllers there
# listed, with their status; no progress line when the output is no terminal.
file(WRITE ${WORKDIR}/scan.sim "adapter SIM00001\ncontroller 1\nstatus 2 3004\ncontroller 3\nstatus 126 2000\n")
set(ENV{NC5000_SIM} "scan.sim")
set(scan_frames "")
foreach(address RANGE 0 126)
  math(EXPR wire "${address} + 128" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR check "0x2A ^ ${wire} ^ 0xA0")
  math(EXPR high "${check} / 16")
  math(EXPR low "${check} % 16")
  string(SUBSTRING "0123456789ABCDEF" ${high} 1 high)
  string(SUBSTRING "0123456789ABCDEF" ${low} 1 low)
  string(HEX "${high}" high)
  string(HEX "${low}" low)
  string(SUBSTRING "${wire}" 2 -1 wire)
  string(TOUPPER "${wire} A0 ${high} ${low}" bytes)
  string(APPEND scan_frames "2A ${bytes} 40\n")
endforeach()
run(0 "${scan_frames}" scan)
string(REGEX MATCHALL "controller [0-9]+:" listed "${last_out}")
if(NOT listed STREQUAL "controller 1:;controller 2:;controller 3:;controller 126:")
  message(FATAL_ERROR "scan listed [${listed}]\n${last_out}")
endif()
if(NOT last_out MATCHES "controller 2: bit 2 or 3 set, bit 12 set, bit 13 set\r?\n" OR
   NOT last_out MATCHES "controller 126: bit 2 or 3 clear, bit 12 clear, bit 13 set\r?\n" OR
   NOT last_out MATCHES "controller 1: bit 2 or 3 clear, bit 12 clear, bit 13 clear\r?\n" OR
   NOT last_out MATCHES "4 controllers answered at addresses 0 to 126\r?\n")
  message(FATAL_ERROR "scan's status lines:\n${last_out}")
endif()
if(last_out MATCHES "of 127")
  message(FATAL_ERROR "scan wrote a progress line to a pipe:\n${last_out}")
endif()
run(2 "" scan 5)
set(ENV{NC5000_SIM} "")

# No adapter on the line.
file(WRITE ${WORKDIR}/empty.sim "# nothing attached\n")
set(ENV{NC5000_SIM} "empty.sim")
run(2 "" reset-cards 5)
