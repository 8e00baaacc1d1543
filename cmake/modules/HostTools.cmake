# The host tools (host-tools/CMakeLists.txt) built from this i386 build for
# the build host, as an external project: it must not see the i386
# toolchain. The tools land in build/<preset>/tools, the host's empty
# preload libraries in the deliverables' host-preload/ folder, where the
# table's rows look for them. Its tests join this build's CTest run, its
# install rules this build's `runner` component.
include(ExternalProject)
set(HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/tools)
set(host_tools_build ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(host-tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/host-tools
  BINARY_DIR ${host_tools_build}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DHOST_TOOLS_DIR=${HOST_TOOLS_DIR}
    -DHOST_PRELOAD_DIR=${DELIVERABLE_DIR}/host-preload
    -DBUILD_TESTING=${BUILD_TESTING}
    -DCMAKE_EXPORT_COMPILE_COMMANDS=${CMAKE_EXPORT_COMPILE_COMMANDS}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD OFF
  BUILD_BYPRODUCTS ${HOST_TOOLS_DIR}/known-answers ${HOST_TOOLS_DIR}/bench-report)

foreach(tool known-answers bench-report)
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${HOST_TOOLS_DIR}/${tool})
  add_dependencies(${tool} host-tools)
endforeach()

if(BUILD_TESTING)
  file(WRITE ${CMAKE_BINARY_DIR}/host-tools-tests.cmake "subdirs(\"${host_tools_build}\")\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
    TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/host-tools-tests.cmake)
endif()

# Its install rules put everything of it in the `runner` component; what
# they install is listed (COMPONENT:PATH, one a line) for the package test.
install(SCRIPT ${host_tools_build}/cmake_install.cmake COMPONENT runner)
set(HOST_TOOLS_PACKAGED_FILES ${host_tools_build}/packaged-files.txt)
