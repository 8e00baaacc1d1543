# Tests and the cross build's emulator. CMake itself runs a test through
# CMAKE_CROSSCOMPILING_EMULATOR only when its command is a target; scripts
# learn it from I386_EMULATOR (its words, one a line), which
# testing/expect.sh puts in front of every i386 program they start.

# tests_see_i386_emulator(): every test of the current folder so far gets
# I386_EMULATOR in its environment, and status 77 (testing/expect.sh's
# skip) reads as skipped (in a cross build; nothing otherwise).
function(tests_see_i386_emulator)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  string(REPLACE ";" "\n" words "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "I386_EMULATOR=${words}")
  foreach(test IN LISTS tests)
    get_test_property(${test} SKIP_RETURN_CODE code)
    if(NOT code)
      set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
  endforeach()
endfunction()

# host_i386_test(NAME <name> REASON <why> COMMAND <command>...): a test that
# runs i386 code on the host itself, with no emulator between (under a tool
# such as memcheck, or to compare with a native run). In a cross build, whose
# host need not run i386 code, it is registered as skipped, with the reason.
function(host_i386_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;REASON" "COMMAND")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${arg_NAME}
      COMMAND bash -c "echo \"skipped: $1\"; exit 77" skipped "${arg_REASON}")
    set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  endif()
endfunction()
