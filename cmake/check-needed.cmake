# cmake -DFILE=<elf> -DALLOWED=<soname;...> -P check-needed.cmake
# Fails when the ELF file's dynamic section names a NEEDED entry that is not
# in ALLOWED, or when its stack is executable (or left to the loader's
# default by a missing GNU_STACK header).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND readelf -d ${FILE}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FILE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]*)\\]" lines "${dynamic}")
set(bad "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" soname "${line}")
  if(NOT soname IN_LIST ALLOWED)
    list(APPEND bad ${soname})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${FILE} needs ${bad}; allowed: ${ALLOWED}")
endif()

execute_process(COMMAND readelf -lW ${FILE}
  OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
string(REGEX MATCH "GNU_STACK[^\n]*" stack "${headers}")
if(NOT rc EQUAL 0 OR NOT stack MATCHES " RW  ")
  message(FATAL_ERROR "${FILE}: stack not marked non-executable: '${stack}'")
endif()
message(STATUS "${FILE}: NEEDED within {${ALLOWED}}, stack not executable")
