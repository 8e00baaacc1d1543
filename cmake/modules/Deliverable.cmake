# deliverable(<target> NEEDED <soname>... [EXPORT <export-set>])
#
# Marks a target as one of the shipped programs or libraries: it is built
# into DELIVERABLE_DIR and installed (programs into the suite's own
# SUITE_LIBEXEC_DIR, where the installed table runs them, and not into bin/,
# where their plain names would clash; libraries into the library dir), and
# a test checks that its dynamic section needs exactly the listed shared
# objects (so in particular neither libstdc++ nor libgcc_s) and that its stack is
# not executable.
function(deliverable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT" "NEEDED")
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${DELIVERABLE_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${DELIVERABLE_DIR})
  get_target_property(kind ${target} TYPE)
  set(export)
  if(arg_EXPORT)
    set(export EXPORT ${arg_EXPORT})
  endif()
  if(kind STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--as-needed -static-libgcc)
    packaged_install(TARGETS ${target} ${export}
      DESTINATION ${SUITE_LIBEXEC_DIR} COMPONENT suite)
  else()
    packaged_install(TARGETS ${target} ${export}
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
  endif()
  add_test(NAME needed/${target}
    COMMAND ${CMAKE_COMMAND}
      -DFILE=$<TARGET_FILE:${target}>
      "-DEXPECTED=${arg_NEEDED}"
      -P ${PROJECT_SOURCE_DIR}/cmake/scripts/check-needed.cmake)
endfunction()
