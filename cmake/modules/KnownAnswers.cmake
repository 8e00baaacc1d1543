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

# add_table_programs_target(): called once, after every part has been
# added. The target table-programs builds what the table runs and nothing
# more: every target that lands in DELIVERABLE_DIR (the table's bin folder),
# the build's statement of itself there (built-as) and the host tools (the
# runner, the host's empty preloads); scripts/known-answers builds only it,
# not the tests' faulty builds.
function(add_table_programs_target)
  set(programs "")
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(runtime ${target} RUNTIME_OUTPUT_DIRECTORY)
      get_target_property(library ${target} LIBRARY_OUTPUT_DIRECTORY)
      if(runtime STREQUAL DELIVERABLE_DIR OR library STREQUAL DELIVERABLE_DIR)
        list(APPEND programs ${target})
      endif()
    endforeach()
  endwhile()
  add_custom_target(table-programs)
  add_dependencies(table-programs host-tools built-as ${programs})
endfunction()
