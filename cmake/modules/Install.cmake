# The installed layout, and the one call that installs a file and lists it
# for the package test (cmake/tests/check-packages.sh), so that the two cannot
# drift apart.
#
# Every path below is relative to the prefix, and every link between
# installed files is relative, so the tree works wherever it is unpacked.
set(SUITE_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/jumpgate-suite)
set(SUITE_TABLE_DIR ${CMAKE_INSTALL_DATADIR}/jumpgate-suite/known-answers)
set(SUITE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/jumpgate-suite)
set(SUITE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jumpgate)

# Components are the Debian packages (cmake/modules/Packaging.cmake):
#   library  libjumpgate.so, the caller layer, headers, pkg-config, CMake package
#   suite    the programs the table runs, the table, the documentation
#   runner   the known-answer runner and the empty host preloads, built for
#            the host (by host-tools/)
set(SUITE_COMPONENTS library suite runner)

# packaged_install(TARGETS <target>... | PROGRAMS <file>... | FILES <file>...
#                  DESTINATION <dir> COMPONENT <component>
#                  [RENAME <name>] [EXPORT <export-set>])
# packaged_install(LINK <name> TO <path> DESTINATION <dir> COMPONENT <component>)
# packaged_install(EXPORT_SET <export-set> NAMESPACE <ns>
#                  DESTINATION <dir> COMPONENT <component>)
#
# Installs as install() does and records <component>:<dir>/<name> in the
# global property PACKAGED_FILES. LINK makes a symbolic link <dir>/<name>
# pointing at <path>, which is taken relative to the prefix and written
# relative to <dir>. EXPORT_SET writes the imported targets of a CMake
# package, <dir>/<export-set>.cmake (and its per-configuration files).
function(packaged_install)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "DESTINATION;COMPONENT;RENAME;EXPORT;LINK;TO;EXPORT_SET;NAMESPACE" "TARGETS;PROGRAMS;FILES")
  if(NOT arg_DESTINATION OR NOT arg_COMPONENT)
    message(FATAL_ERROR "packaged_install: DESTINATION and COMPONENT are required")
  endif()
  if(NOT arg_COMPONENT IN_LIST SUITE_COMPONENTS)
    message(FATAL_ERROR "packaged_install: unknown component ${arg_COMPONENT}")
  endif()
  set(dir ${arg_DESTINATION})
  set(component COMPONENT ${arg_COMPONENT})
  set(names)
  if(arg_TARGETS)
    set(export)
    if(arg_EXPORT)
      set(export EXPORT ${arg_EXPORT})
    endif()
    install(TARGETS ${arg_TARGETS} ${export}
      RUNTIME DESTINATION ${dir} ${component}
      LIBRARY DESTINATION ${dir} ${component}
      ARCHIVE DESTINATION ${dir} ${component})
    foreach(target IN LISTS arg_TARGETS)
      list(APPEND names $<TARGET_FILE_NAME:${target}>)
    endforeach()
  elseif(arg_PROGRAMS OR arg_FILES)
    set(rename)
    if(arg_RENAME)
      set(rename RENAME ${arg_RENAME})
    endif()
    if(arg_PROGRAMS)
      install(PROGRAMS ${arg_PROGRAMS} DESTINATION ${dir} ${component} ${rename})
    else()
      install(FILES ${arg_FILES} DESTINATION ${dir} ${component} ${rename})
    endif()
    if(arg_RENAME)
      set(names ${arg_RENAME})
    else()
      foreach(file IN LISTS arg_PROGRAMS arg_FILES)
        cmake_path(GET file FILENAME name)
        list(APPEND names ${name})
      endforeach()
    endif()
  elseif(arg_LINK AND arg_TO)
    file(RELATIVE_PATH to /prefix/${dir} /prefix/${arg_TO})
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/${arg_LINK}\")
      message(STATUS \"Installing: \${link} -> ${to}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}\")
      file(CREATE_LINK \"${to}\" \"\${link}\" SYMBOLIC)" ${component})
    set(names ${arg_LINK})
  elseif(arg_EXPORT_SET)
    install(EXPORT ${arg_EXPORT_SET} FILE ${arg_EXPORT_SET}.cmake
      NAMESPACE ${arg_NAMESPACE} DESTINATION ${dir} ${component})
    set(names ${arg_EXPORT_SET}.cmake)
  else()
    message(FATAL_ERROR "packaged_install: nothing to install")
  endif()
  foreach(name IN LISTS names)
    set_property(GLOBAL APPEND PROPERTY PACKAGED_FILES
      "${arg_COMPONENT}:${dir}/${name}")
  endforeach()
endfunction()
