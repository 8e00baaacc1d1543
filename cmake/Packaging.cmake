# The Debian package of the installed tree (`cpack` in a build folder), and
# a test that builds it and checks that every deliverable is in it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jumpgate-suite)
set(CPACK_PACKAGE_VENDOR "jumpgate suite")
set(CPACK_PACKAGE_CONTACT "jumpgate suite maintainers <maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "i386 dispatch stub library and small exact test programs")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

if(BUILD_TESTING)
  get_property(files GLOBAL PROPERTY PACKAGED_FILES)
  add_test(NAME release/debian-package
    COMMAND ${CMAKE_COMMAND}
      -DCPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
      -DWORK_DIR=${CMAKE_BINARY_DIR}/package-test
      "-DEXPECTED=${files}"
      -P ${PROJECT_SOURCE_DIR}/cmake/check-package.cmake)
endif()
