# `cpack` in a build folder: one Debian package per install component, each
# of the architecture of the binaries inside it, and one relocatable
# tarball of the whole install. A test builds them and checks them
# (cmake/tests/check-packages.sh).
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME jumpgate-suite)
include(${CMAKE_CURRENT_LIST_DIR}/PackageFields.cmake)

# Dependencies from the binaries' NEEDED entries (dpkg-shlibdeps) plus the
# relations listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Everything but the runner is i386; the runner (its fields in
# PackageFields.cmake) is built for the build machine and packaged for its
# architecture.
set(suite_target_arch i386)
runner_package_architecture()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libjumpgate)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_ARCHITECTURE ${suite_target_arch})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
"i386 dispatch stubs resolving parked control transfers
libjumpgate.so holds five hand-written dispatch stubs for code that runs,
traces or translates i386 programs: the code parks a transfer target and
five registers in its thread's gs segment and jumps to a stub, which looks
the target's 4 KiB page up in a page table at 0x04000000 and jumps into the
page's code block, to the target itself, or ends the thread with status 66.
.
This package also holds the contract header jumpgate.h, the caller-side
layer (libjumpgate-caller.a with jg_caller.h: map the table, give a thread
its slot segment, enter a stub with chosen registers, capture where control
lands), pkg-config files and the CMake package (find_package(jumpgate)).")

set(CPACK_DEBIAN_SUITE_PACKAGE_NAME jumpgate-suite)
set(CPACK_DEBIAN_SUITE_PACKAGE_ARCHITECTURE ${suite_target_arch})
set(CPACK_DEBIAN_SUITE_PACKAGE_SECTION devel)
# The table's checker row runs the library through the suite's link to it.
set(CPACK_DEBIAN_SUITE_PACKAGE_DEPENDS "libjumpgate (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_SUITE_DESCRIPTION
"small exact i386 programs and their known-answer table
Programs for testing tools that run i386 code (emulators, translators),
each doing fixed, checkable work down to the byte of output and the exit
status: stackflip, orbitsim, getuidloop10m, getuidloop20m and hellomalloc,
in /usr/libexec/jumpgate-suite, with the known-answer table in
/usr/share/jumpgate-suite/known-answers, the conformance checker
jumpgate-check for builds of libjumpgate, and the documentation with a
complete example caller in /usr/share/doc/jumpgate-suite.")

# The tarball: the whole install in one tree, runnable wherever it is
# unpacked (every link and run path in it is relative).
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

include(CPack)

if(BUILD_TESTING)
  get_property(files GLOBAL PROPERTY PACKAGED_FILES)
  add_test(NAME release/packages
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/tests/check-packages.sh
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/CPackConfig.cmake
      library=${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}
      suite=${CPACK_DEBIAN_SUITE_PACKAGE_NAME}
      runner=${CPACK_DEBIAN_RUNNER_PACKAGE_NAME}
      -- ${files} @${HOST_TOOLS_PACKAGED_FILES})
endif()
