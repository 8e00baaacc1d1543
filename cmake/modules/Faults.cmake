# The fault matrix: faulty builds made from the real sources with one edit
# each, and for each a test that names the failure it must cause. The
# variants sit beside the part they break (jumpgate/tests/broken for the
# library and its checker, <part>/tests/faults for the table's programs),
# each edit a patch file named for its variant.

include(PatchExactly)

# patched_source(<variant>): the source that <variant>.patch, beside the
# calling CMakeLists.txt, edits (named on its `--- a/<path>` line, from the
# top of the tree), with the patch applied by patch_exactly(), at
# <variant>/src/<file name> in the current build folder. Sets EDITED to the
# copy's path and EDITED_SOURCE to the source's. The copy is written only
# when its text changes, so that a new configuration rebuilds no variant
# whose source stayed the same.
function(patched_source variant)
  set(patch ${CMAKE_CURRENT_SOURCE_DIR}/${variant}.patch)
  file(STRINGS ${patch} header REGEX "^--- a/" LIMIT_COUNT 1)
  if(NOT header)
    message(FATAL_ERROR "fault ${variant}: ${patch} names no source on a `--- a/` line")
  endif()
  string(REGEX REPLACE "^--- a/" "" path "${header}")
  set(source ${PROJECT_SOURCE_DIR}/${path})
  get_filename_component(file ${source} NAME)
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/${variant}/patched/${file})
  patch_exactly(${source} ${patch} ${staged})
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${variant}/src/${file})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${variant}/src)
  file(COPY_FILE ${staged} ${copy} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source} ${patch})
  set(EDITED ${copy} PARENT_SCOPE)
  set(EDITED_SOURCE ${source} PARENT_SCOPE)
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

if(BUILD_TESTING)
  add_test(NAME faults/patches-apply-line-for-line
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/tests/patch-exactly.sh ${PROJECT_SOURCE_DIR})
endif()
