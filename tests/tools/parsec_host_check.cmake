# Runs parsec-host with the check script and looks for what a host must see in its output.
# -DPROGRAM, -DEMULATOR (may be empty), -DSCRIPT, -DWORKDIR
include(${CMAKE_CURRENT_LIST_DIR}/run_host_script.cmake)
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
