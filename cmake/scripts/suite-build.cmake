# cmake -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir> -DPRESET=<name> -DJOBS=<n>
#       [-DNEEDS=<program>] -P suite-build.cmake
# Configures (once) and builds a preset of this source tree into a folder
# of the calling build, for the tests that run the table from it: only
# what the table runs, no tests and no benchmarks.
cmake_minimum_required(VERSION 3.25)
if(NEEDS)
  find_program(needed ${NEEDS})
  if(NOT needed)
    message("skipped: ${NEEDS} is not installed")
    return()
  endif()
endif()
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
      --preset ${PRESET} -DBUILD_TESTING=OFF -DSUITE_BENCHMARKS=OFF
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${BINARY_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "configuring the ${PRESET} preset failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} -j ${JOBS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the ${PRESET} preset failed")
endif()
