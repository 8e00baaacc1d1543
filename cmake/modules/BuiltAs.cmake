# The file built-as beside the programs (and the installed programs): what
# the build states of itself, one `KEY VALUE` line each: its `preset`, its
# `instruction-set`, the `suite-version` and the `commit` it was built
# from. The runner copies them into its report (meta.build), so that a page
# of reports names the build each one ran, and an installed suite's report
# says which version and commit it is.
#
# Included: write_built_as(<directory>) makes the target built-as, which
# writes <directory>/built-as at every build, so that the commit is the one
# built, not the one configured. Run as a script (cmake -DOUT=<file>
# -DPRESET=<name> -DINSTRUCTION_SET=<name> -DVERSION=<version>
# -DSOURCE_DIR=<dir> -P BuiltAs.cmake): writes the file, only when its text
# changes; no preset gives no preset line, a source tree that is no git
# checkout no commit line.
if(CMAKE_SCRIPT_MODE_FILE)
  set(text "")
  if(PRESET)
    string(APPEND text "preset ${PRESET}\n")
  endif()
  string(APPEND text "instruction-set ${INSTRUCTION_SET}\nsuite-version ${VERSION}\n")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
      string(APPEND text "commit ${commit}\n")
    endif()
  endif()
  set(old "")
  if(EXISTS ${OUT})
    file(READ ${OUT} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
  endif()
  return()
endif()

set(SUITE_PRESET "" CACHE STRING "The CMake preset this build was configured with (CMakePresets.json sets it)")
function(write_built_as directory)
  add_custom_target(built-as ALL
    COMMAND ${CMAKE_COMMAND} -DOUT=${directory}/built-as -DPRESET=${SUITE_PRESET}
      -DINSTRUCTION_SET=${SUITE_INSTRUCTION_SET} -DVERSION=${PROJECT_VERSION}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${directory}/built-as
    VERBATIM)
  packaged_install(FILES ${directory}/built-as DESTINATION ${SUITE_LIBEXEC_DIR} COMPONENT suite)
endfunction()
