# cmake -DFILE=<elf> -DEXPECTED=<soname;...> -P check-needed.cmake
# Fails unless the ELF file's dynamic section names exactly the shared
# objects in EXPECTED as NEEDED, in any order: an extra entry pulls in
# something the file must not depend on, a missing one changes what a
# loader or a library-wrapping tool sees of it. Fails too when its stack
# is executable (or left to the loader's default: no GNU_STACK header).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND readelf -d ${FILE}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FILE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]*)\\]" lines "${dynamic}")
set(needed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\].*" "\\1" soname "${line}")
  list(APPEND needed ${soname})
endforeach()
set(expected ${EXPECTED})
list(SORT needed)
list(SORT expected)
if(NOT "${needed}" STREQUAL "${expected}")
  message(FATAL_ERROR "${FILE} needs {${needed}}; expected exactly {${expected}}")
endif()

execute_process(COMMAND readelf -lW ${FILE}
  OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
string(REGEX MATCH "GNU_STACK[^\n]*" stack "${headers}")
if(NOT rc EQUAL 0 OR NOT stack MATCHES " RW  ")
  message(FATAL_ERROR "${FILE}: stack not marked non-executable: '${stack}'")
endif()
message(STATUS "${FILE}: NEEDED is exactly {${needed}}, stack not executable")
