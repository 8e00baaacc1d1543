# The file built-from beside the programs: the suite's version and the
# commit the build was made from, one `KEY VALUE` line each, which the
# runner copies into its reports (as `suite_version` and `commit`) and the
# install puts beside the installed programs.
#
# Included: add_built_from_target(<directory>) makes the target built-from,
# which writes <directory>/built-from at every build, so that the commit is
# the one built, not the one configured. Run as a script (cmake
# -DOUT=<file> -DVERSION=<version> -DSOURCE_DIR=<dir> -P BuiltFrom.cmake):
# writes the file, only when its text changes; a source tree that is no git
# checkout gives no commit line.
if(CMAKE_SCRIPT_MODE_FILE)
  set(text "version ${VERSION}\n")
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

function(add_built_from_target directory)
  add_custom_target(built-from ALL
    COMMAND ${CMAKE_COMMAND} -DOUT=${directory}/built-from -DVERSION=${PROJECT_VERSION}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${directory}/built-from
    VERBATIM)
  packaged_install(FILES ${directory}/built-from
    DESTINATION ${SUITE_LIBEXEC_DIR} COMPONENT suite)
endfunction()
