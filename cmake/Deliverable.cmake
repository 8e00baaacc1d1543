# deliverable(<target> NEEDED <soname>...)
#
# Marks a target as one of the shipped programs or libraries: it is built
# into DELIVERABLE_DIR, installed, and a test checks that its dynamic
# section needs nothing beyond the listed shared objects (in particular
# neither libstdc++ nor libgcc_s) and that its stack is not executable.
function(deliverable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDED")
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${DELIVERABLE_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${DELIVERABLE_DIR})
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--as-needed -static-libgcc)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(installed ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>)
  else()
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set(installed ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>)
  endif()
  set_property(GLOBAL APPEND PROPERTY PACKAGED_FILES ${installed})
  add_test(NAME needed/${target}
    COMMAND ${CMAKE_COMMAND}
      -DFILE=$<TARGET_FILE:${target}>
      "-DALLOWED=${arg_NEEDED}"
      -P ${PROJECT_SOURCE_DIR}/cmake/check-needed.cmake)
endfunction()
