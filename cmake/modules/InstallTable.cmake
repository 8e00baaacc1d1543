# The known-answer table and the suite's documentation, installed once every
# part has registered its rows. Each part's case file keeps its part's name
# (share/jumpgate-suite/known-answers/<part>.cases), since every part calls
# its own file known-answers.cases; known-answers.list beside them names
# them in the build's order, which the installed runner reads them in, so
# that its rows and table_digest are the build's.
get_property(installed_table GLOBAL PROPERTY KNOWN_ANSWER_FILES)
set(installed_list "")
foreach(file IN LISTS installed_table)
  cmake_path(GET file PARENT_PATH part_dir)
  cmake_path(GET part_dir FILENAME part)
  packaged_install(FILES ${file} RENAME ${part}.cases
    DESTINATION ${SUITE_TABLE_DIR} COMPONENT suite)
  string(APPEND installed_list "${part}.cases\n")
  if(EXISTS ${part_dir}/README.md)
    packaged_install(FILES ${part_dir}/README.md
      DESTINATION ${SUITE_DOC_DIR}/${part} COMPONENT suite)
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installed-table/known-answers.list
  CONTENT "${installed_list}")
packaged_install(FILES ${CMAKE_BINARY_DIR}/installed-table/known-answers.list
  DESTINATION ${SUITE_TABLE_DIR} COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/INSTALL.md
  DESTINATION ${SUITE_DOC_DIR} COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/host-tools/known-answers/README.md
  DESTINATION ${SUITE_DOC_DIR}/known-answers COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/host-tools/known-answers/docs/reference.md
  ${PROJECT_SOURCE_DIR}/host-tools/known-answers/docs/ci-recipes.md
  DESTINATION ${SUITE_DOC_DIR}/known-answers/docs COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/testing/README.md
  DESTINATION ${SUITE_DOC_DIR}/testing COMPONENT suite)

if(BUILD_TESTING)
  host_i386_test(NAME release/installed-table
    REASON "compares the installed table's native run with the build's"
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/tests/installed-table.sh
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
endif()
