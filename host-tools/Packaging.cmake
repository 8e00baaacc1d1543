# `cpack` in this project's build folder: the runner's Debian package for
# the host this project is built for (its fields in cmake/modules/PackageFields.cmake,
# shared with the top-level packaging, which makes the same package for the
# build machine). The arm64 runner test builds and checks it.
set(CPACK_GENERATOR DEB)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/modules/PackageFields.cmake)
set(CPACK_PACKAGE_NAME ${CPACK_DEBIAN_RUNNER_PACKAGE_NAME})
set(CPACK_COMPONENTS_ALL runner)

if(CMAKE_CROSSCOMPILING)
  runner_package_architecture(PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
else()
  runner_package_architecture()
endif()
# Depends from the binaries' NEEDED entries (dpkg-shlibdeps). A cross
# build's libraries are not where dpkg-shlibdeps looks for this machine's:
# it is pointed at the target's root (for aarch64, Debian's cross C library,
# whose shlibs file names libc6:arm64, the target's C library package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
  foreach(root IN LISTS CMAKE_SYSROOT CMAKE_FIND_ROOT_PATH)
    foreach(dir lib usr/lib)
      if(IS_DIRECTORY ${root}/${dir})
        list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${root}/${dir})
      endif()
    endforeach()
  endforeach()
endif()

include(CPack)
