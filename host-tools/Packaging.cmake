# `cpack` in this project's build folder: the runner's Debian package for
# the host this project is built for (its fields in cmake/PackageFields.cmake,
# shared with the top-level packaging, which makes the same package for the
# build machine). The arm64 runner test builds and checks it.
set(CPACK_GENERATOR DEB)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/PackageFields.cmake)
set(CPACK_PACKAGE_NAME ${CPACK_DEBIAN_RUNNER_PACKAGE_NAME})
set(CPACK_COMPONENTS_ALL runner)

if(CMAKE_CROSSCOMPILING)
  runner_package_architecture(PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
else()
  runner_package_architecture()
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
