# cmake -DFILE=<elf> -DEXPECTED=<soname;...> -P check-needed.cmake
# Fails unless the ELF file's dynamic section names exactly the shared
# objects in EXPECTED as NEEDED, in any order: an extra entry pulls in
# something the file must not depend on, a missing one changes what a
# loader or a library-wrapping tool sees of it.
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
message(STATUS "${FILE}: NEEDED is exactly {${needed}}")
