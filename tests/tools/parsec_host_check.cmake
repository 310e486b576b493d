# Runs parsec-host with the check script and looks for what a host must see in its output.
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
foreach(expected
    "> call Enable\n  = true"
    "  <<< DataEvent  Entrance | 1 | [1; 0000ABCD; Нормальный вход]"
    "table of 5 columns, 1 rows"
    " 08:01:15 | Entrance | 0000ABCD | Нормальный вход"
    "> call SetMode [[\"1\"], 7]\n  = false  code 11503: Ошибка обмена с контроллером"
    "  = false  code 11504: Не верный адрес контроллера"
    "> call Disable\n  = true")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}")
  endif()
endforeach()
