# The fault matrix: faulty builds made from the real sources with one edit
# each, and for each a test that names the failure it must cause. The
# variants sit beside the part they break (jumpgate/tests/broken for the
# library and its checker, <part>/tests/faults for the table's programs).

# edited_source(<variant> <source> <text> <replacement>): a copy of SOURCE
# with TEXT replaced, at <variant>/src/<file name> in the current build
# folder; sets EDITED to its path. TEXT must occur exactly once, so that a
# change to the source can neither leave a variant unedited nor edit it in
# two places. The copy is written only when its text changes, so that a
# new configuration rebuilds no variant whose source stayed the same.
function(edited_source variant source from to)
  file(READ ${source} text)
  string(FIND "${text}" "${from}" first)
  string(FIND "${text}" "${from}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "fault ${variant}: the text to change is not in ${source} exactly once")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  get_filename_component(file ${source} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${variant}/src/${file})
  set(old "")
  if(EXISTS ${copy})
    file(READ ${copy} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${copy} "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  set(EDITED ${copy} PARENT_SCOPE)
endfunction()

# fault_program(<variant> <target> <name>): the target is the variant's
# build of the program <name>, in the variant's bin folder under that name.
function(fault_program variant target name)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${variant}/bin)
endfunction()

# fault_test(<variant> <row> <case file> [<runner option>...]): the test
# faults/<variant>: the table's rows in the case file, run natively with
# the variant's bin folder over the real one, fail in ROW (`none`: a
# control, built the same way with no change, which must pass).
function(fault_test variant row cases)
  add_test(NAME faults/${variant}
    COMMAND bash ${PROJECT_SOURCE_DIR}/testing/table-catches.sh $<TARGET_FILE:known-answers>
      ${DELIVERABLE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/${variant}/bin ${cases} ${row} ${ARGN})
endfunction()
