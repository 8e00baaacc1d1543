# cmake -DFILE=<elf> -P check-worker-calls.cmake
# Fails when task_body calls anything but first_permutation (its one call,
# made before the loop) and the position-independent code's address thunk.
execute_process(COMMAND objdump -d --no-show-raw-insn ${FILE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${FILE}")
endif()
string(REGEX MATCH "<task_body>:\n([^\n]+\n)+" body "${listing}")
if(NOT body)
  message(FATAL_ERROR "no task_body in ${FILE}")
endif()
string(REGEX MATCHALL "call[^\n]*" calls "${body}")
set(unexpected "")
foreach(call IN LISTS calls)
  if(NOT call MATCHES "<(first_permutation|__x86\\.get_pc_thunk\\.[a-z]+)>")
    list(APPEND unexpected "${call}")
  endif()
endforeach()
list(LENGTH calls total)
if(unexpected)
  message(FATAL_ERROR "task_body makes calls: ${unexpected}")
endif()
message(STATUS "task_body: ${total} calls, all to first_permutation or the address thunk")
