# GoogleTest built for the target from the Debian source package
# (/usr/src/googletest), since the distribution ships only host libraries.
#
# add_gtest(<name> SOURCES <src>... [LIBS <lib>...])
# builds one test program and registers its cases with CTest.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest source tree (Debian package googletest)")
if(BUILD_TESTING AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
    EXCLUDE_FROM_ALL SYSTEM)
endif()
include(GoogleTest)

function(add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} gtest_main gmock)
  gtest_discover_tests(${name} TEST_PREFIX "${name}/" DISCOVERY_TIMEOUT 60)
endfunction()
