# Runs parsec-host with the demo's script against the demo's line in timing mode (9600
# baud, as a real line) and checks that every event of the line was read and announced,
# that the status rows came back, and that the buffer held every event.
# -DPROGRAM, -DEMULATOR (may be empty), -DSCRIPT, -DWORKDIR
include(${CMAKE_CURRENT_LIST_DIR}/run_host_script.cmake)
foreach(expected
    "<<< DataEvent  Entrance | 1 | [1; 0000ABCD; Нормальный вход]"
    "<<< DataEvent  EntranceDenied | 2 | [2; DEADBEEF; Нет ключа в БД контроллера]"
    "<<< ErrorEvent  NotPowered | Выключено сетевое питание | 3"
    "<<< DataEvent  Entrance | 1 | [1; 00A1B2C3; Нормальный вход]"
    "<<< DataEvent  Hacked | 2 | [2; ; Вскрыт корпус контроллера]"
    "<<< ErrorEvent  Discharged | Разряжен аккумулятор | 3"
    "<<< DataEvent  Exit | 1 | [1; 0000ABCD; Нормальный выход]"
    "<<< DataEvent  Exit | 1 | [1; 00A1B2C3; Нормальный выход]"
    "<<< DataEvent  Entrance | 1 | [1; 0BADF00D; Нормальный вход]"
    "table of 8 columns, 3 rows\n      0: 1 | - | false | - | - | - | false | false\n      1: 2 | - | true | - | - | - | false | false\n      2: 3 | - | false | - | - | - | true | true"
    "table of 5 columns, 10 rows"
    "> call Disable\n  = true")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}")
  endif()
endforeach()
# The entrance with card 00A1B2C3 comes twice from controller 1.
# (Semicolons would split CMake's list: counted on a copy without them.)
string(REPLACE ";" "," plain "${out}")
string(REGEX MATCHALL "1, 00A1B2C3, Нормальный вход" twice "${plain}")
list(LENGTH twice count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the second entrance of 00A1B2C3 was not announced (${count})")
endif()
# The health check: every controller answers; the events read from each are the line's
# (controller 1: five and the one injected; 2 and 3: two each), none refused, none busy.
string(FIND "${out}" "'Линия NI-01: отвечают 3 из 3 контроллеров'" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the health sentence is missing")
endif()
# Each row: address, name, state, a time, some exchanges, its events, none refused or busy.
foreach(row "1, 'Главный вход'=6" "2, 'Склад'=2" "3, 'Серверная'=2")
  string(REPLACE "=" ";" parts "${row}")
  list(GET parts 0 who)
  list(GET parts 1 events)
  string(REGEX MATCH "\\(${who}, 'отвечает', [0-9][0-9.: ]+, [1-9][0-9]*, ${events}, 0, 0\\)" found "${plain}")
  if(NOT found)
    message(FATAL_ERROR "no health row for ${who} with ${events} events read")
  endif()
endforeach()
