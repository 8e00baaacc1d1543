# Tests of the suite as a whole: the table from the compat and the
# cross-compiled builds, and the documentation's commands as printed.

# suite_build_test(<preset> [NEEDS <program>]): a test that builds the
# preset into build/<this>/presets/<preset>, set up once for the tests that
# name the fixture <preset>-build.
function(suite_build_test preset)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NEEDS" "")
  set(dir ${CMAKE_BINARY_DIR}/presets/${preset})
  add_test(NAME suite-build/${preset}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${dir}
      -DPRESET=${preset} -DJOBS=2 -DNEEDS=${arg_NEEDS}
      -P ${PROJECT_SOURCE_DIR}/cmake/scripts/suite-build.cmake)
  set_tests_properties(suite-build/${preset} PROPERTIES
    FIXTURES_SETUP ${preset}-build PROCESSORS 2 SKIP_REGULAR_EXPRESSION "skipped: ")
  set(SUITE_BUILD_DIR_${preset} ${dir} PARENT_SCOPE)
endfunction()

suite_build_test(compat)
suite_build_test(cross-i686 NEEDS i686-linux-gnu-g++)

# doc_tests(<markdown file>...): every marked shell block becomes a test
# doc/<file>/<name>, run in a scratch copy of the sources with this build
# (and the presets the block uses) linked in.
function(doc_tests)
  foreach(file IN LISTS ARGN)
    set(path ${PROJECT_SOURCE_DIR}/${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    add_test(NAME doc/${file}/every-block-marked
      COMMAND bash ${PROJECT_SOURCE_DIR}/testing/doc-blocks.sh check ${path})
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/testing/doc-blocks.sh list ${path}
      OUTPUT_VARIABLE blocks RESULT_VARIABLE rc)
    string(REPLACE "\n" ";" blocks "${blocks}")
    foreach(block IN LISTS blocks)
      if(block STREQUAL "")
        continue()
      endif()
      string(REPLACE " " ";" words "${block}")
      list(POP_FRONT words name)
      set(links "default=${CMAKE_BINARY_DIR}")
      set(fixtures "")
      foreach(preset IN LISTS words)
        list(APPEND links "${preset}=${SUITE_BUILD_DIR_${preset}}")
        list(APPEND fixtures ${preset}-build)
      endforeach()
      host_i386_test(NAME doc/${file}/${name}
        REASON "a block runs as printed, on the i386 programs of this build with no emulator between"
        COMMAND bash ${PROJECT_SOURCE_DIR}/testing/run-doc-block.sh
          ${PROJECT_SOURCE_DIR} ${file} ${name} ${links})
      if(fixtures)
        set_tests_properties(doc/${file}/${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
      endif()
    endforeach()
  endforeach()
endfunction()

# The harness of the documentation tests; the scripts taking turns,
# building in parallel, and ending what they started when they are stopped.
add_test(NAME suite/doc-blocks
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/tests/doc-blocks.sh ${PROJECT_SOURCE_DIR})
add_test(NAME suite/scripts-take-turns
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/tests/script-lock.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME suite/killed-script-leaves-nothing
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/tests/script-kill.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME suite/script-builds-in-parallel
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/tests/script-build.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME suite/script-names-its-report
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/tests/script-results.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
add_test(NAME suite/script-on-a-tostop-terminal
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/tests/script-tostop.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(suite/script-on-a-tostop-terminal PROPERTIES SKIP_RETURN_CODE 77)
# Lint: every shell script of the tree, clean by the committed .shellcheckrc.
add_test(NAME lint/shellcheck
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/lint-shell.sh ${PROJECT_SOURCE_DIR})
# Lint: every C and C++ file of the tree, laid out by the committed
# .clang-format.
add_test(NAME lint/clang-format
  COMMAND bash ${PROJECT_SOURCE_DIR}/testing/lint-format.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(lint/clang-format PROPERTIES SKIP_RETURN_CODE 77)
# Lint: the checker's and the host tools' C++, clean by the committed
# .clang-tidy, compiled as this build and its host tools compile them (from
# the compile_commands.json every preset writes). Not in a cross build,
# where the checker is compiled by a compiler whose target clang-tidy
# would not take from its flags; the sources are the same.
if(CMAKE_EXPORT_COMPILE_COMMANDS AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME lint/clang-tidy
    COMMAND bash ${PROJECT_SOURCE_DIR}/testing/lint-cpp.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR} ${host_tools_build})
  set_tests_properties(lint/clang-tidy PROPERTIES PROCESSORS 4)
endif()
# In a cross build the scripts' row runs through the emulator.
tests_see_i386_emulator()
