# known_answer_cases(<file>...)
#
# Adds a part's rows to the known-answer table. Each part registers its own
# case file beside its code; the table's tests and scripts/known-answers
# take the whole list from the build (the global property
# KNOWN_ANSWER_FILES, and known-answers.list in the build folder, one path
# a line), never from a search of the source tree.
function(known_answer_cases)
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      NORMALIZE OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "known_answer_cases: no file ${path}")
    endif()
    set_property(GLOBAL APPEND PROPERTY KNOWN_ANSWER_FILES ${path})
  endforeach()
endfunction()

# write_known_answer_list(): called once, after every part has been added.
function(write_known_answer_list)
  get_property(files GLOBAL PROPERTY KNOWN_ANSWER_FILES)
  list(JOIN files "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/known-answers.list CONTENT "${lines}\n")
endfunction()
