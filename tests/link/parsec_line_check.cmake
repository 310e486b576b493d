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
endfunction()

run(0 "2A 85 6A 43 35 40\n" reset-cards 5)
run(1 "" set-mode 5 6)
run(0 "2A 81 83 30 30 30 30 41 42 43 44 80 81 82 41 46 40\n" upload-card 1 43981 0 1 2)
run(0 "2A 81 83 30 30 30 30 41 42 43 44 80 81 82 41 46 40\n" upload-card 1 0xABCD x0 $1 2)
run(0 "2A FF C2 85 94 80 A4 83 83 81 89 32 41 40\n" set-time "2013-03-24 14:05:09")
# Address 9 has no controller on the default line: no answer.
run(1 "2A 89 6A 43 39 40\n" reset-cards 9)
run(1 "2A 85 A1 30 45 40\n" read-event 5)
run(0 "" list)
run(2 "" reset-cards 128)
run(2 "" set-mode five 1)
run(2 "" set-time "2013-02-30 10:00:00")
run(2 "" write-config 3 8A8)
run(2 "" frobnicate 1)

# No adapter on the line.
file(WRITE ${WORKDIR}/empty.sim "# nothing attached\n")
set(ENV{NC5000_SIM} "empty.sim")
run(2 "" reset-cards 5)
