# The Debian package fields that both packagings share, stated once: the
# top-level build's cpack (cmake/modules/Packaging.cmake: the i386 packages and the
# runner for the build machine) and the host tools' own cpack
# (host-tools/Packaging.cmake: the runner for whatever host they are built
# for). Every package is one install component; the runner's is `runner`.
set(CPACK_PACKAGE_VENDOR "jumpgate suite")
set(SUITE_PACKAGE_MAINTAINER "jumpgate suite maintainers <jumpgate-suite@lists.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${SUITE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUITE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${SUITE_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_RUNNER_PACKAGE_NAME jumpgate-suite-runner)
set(CPACK_DEBIAN_RUNNER_PACKAGE_SECTION devel)
# Only a suggestion: the runner runs any table, and the i386 suite cannot
# satisfy a dependency of a package of another architecture.
set(CPACK_DEBIAN_RUNNER_PACKAGE_SUGGESTS jumpgate-suite)
set(CPACK_COMPONENT_RUNNER_DESCRIPTION
"known-answer runner for the jumpgate suite
known-answers runs a table of program runs with their exact expected
output and exit status, natively or under a tool given after --, and
reports PASS, FAIL, UNSUPPORTED, SKIPPED or UNRESOLVED per case, with JSON
and JUnit reports. Built for the host, so that it runs where i386 code runs
only under the tool being tested; with it come the host's empty twins of
the table's preload libraries, which keep a tool's own loader quiet.")

# runner_package_architecture([PROCESSOR <cmake processor name>]): sets the
# runner package's Architecture for the machine the runner is built for:
# the Debian name of PROCESSOR (a cross build's CMAKE_SYSTEM_PROCESSOR), or
# without it this machine's. A value given on the command line stands; a
# processor not named here needs one.
function(runner_package_architecture)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PROCESSOR" "")
  if(CPACK_DEBIAN_RUNNER_PACKAGE_ARCHITECTURE)
    return()
  endif()
  set(processor ${arg_PROCESSOR})
  if(NOT processor)
    execute_process(COMMAND dpkg --print-architecture
      OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      # Not a Debian machine: no Debian package is made here anyway.
      return()
    endif()
  elseif(processor MATCHES "^(aarch64|arm64|ARM64)$")
    set(arch arm64)
  elseif(processor MATCHES "^(x86_64|amd64|AMD64)$")
    set(arch amd64)
  elseif(processor MATCHES "^i[3-6]86$")
    set(arch i386)
  elseif(processor MATCHES "^armv7")
    set(arch armhf)
  elseif(processor MATCHES "^(ppc64le|powerpc64le)$")
    set(arch ppc64el)
  elseif(processor MATCHES "^(riscv64|s390x|loong64|mips64el)$")
    set(arch ${processor})
  else()
    message(FATAL_ERROR "no Debian architecture known for the processor '${processor}': "
      "give it with -DCPACK_DEBIAN_RUNNER_PACKAGE_ARCHITECTURE=...")
  endif()
  set(CPACK_DEBIAN_RUNNER_PACKAGE_ARCHITECTURE ${arch} PARENT_SCOPE)
endfunction()
