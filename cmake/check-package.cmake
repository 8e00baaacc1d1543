# cmake -DCPACK_CONFIG=<file> -DWORK_DIR=<dir> -DEXPECTED=<path;...> -P check-package.cmake
# Builds the Debian package and fails unless it holds every expected path
# under /usr.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND cpack --config ${CPACK_CONFIG} -B ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB debs ${WORK_DIR}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found: ${debs}")
endif()
execute_process(COMMAND dpkg-deb --field ${debs} Architecture
  OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT arch STREQUAL "i386")
  message(FATAL_ERROR "package architecture is '${arch}', expected i386")
endif()
execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents)
foreach(path IN LISTS EXPECTED)
  string(FIND "${contents}" "./usr/${path}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "package lacks /usr/${path}:\n${contents}")
  endif()
endforeach()
message(STATUS "${debs} holds ${EXPECTED}")
