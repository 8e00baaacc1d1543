# GoogleTest for the build's target machine, and add_gtest(). A native
# build takes the distribution's library; a build for another machine (the
# i386 build, whose GoogleTest the distribution does not ship, or a cross
# build of the host tools) builds it from the Debian source package.
#
# add_gtest(<name> SOURCES <src>... [LIBS <lib>...]): one test program, its
# cases registered with CTest (run through the cross-compiling emulator
# where there is one).
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest source tree (Debian package googletest), for builds it cannot come ready-made for")
if(BUILD_TESTING AND NOT TARGET GTest::gtest_main)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest)
  endif()
  if(NOT GTest_FOUND)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # Its own CMake file names the targets GTest::gtest_main and GTest::gmock.
    add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
      EXCLUDE_FROM_ALL SYSTEM)
  endif()
endif()
include(GoogleTest)

function(add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main GTest::gmock)
  # Discovery runs each program once; under an emulator that takes a while.
  gtest_discover_tests(${name} TEST_PREFIX "${name}/" DISCOVERY_TIMEOUT 120)
endfunction()
