# Included by the checks of parsec-host: runs the program on the script in a fresh work
# folder and leaves its output in `out`; a program that fails fails the check.
# -DPROGRAM, -DEMULATOR (may be empty), -DSCRIPT, -DWORKDIR
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${SCRIPT}
                WORKING_DIRECTORY ${WORKDIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "parsec-host exited with ${status}: ${err}")
endif()
