# The known-answer table and the suite's documentation, installed once every
# part has registered its rows. Each part's case file keeps its part's name
# (share/jumpgate-suite/known-answers/<part>.cases), since every part calls
# its own file known-answers.cases.
get_property(installed_table GLOBAL PROPERTY KNOWN_ANSWER_FILES)
foreach(file IN LISTS installed_table)
  cmake_path(GET file PARENT_PATH part_dir)
  cmake_path(GET part_dir FILENAME part)
  packaged_install(FILES ${file} RENAME ${part}.cases
    DESTINATION ${SUITE_TABLE_DIR} COMPONENT suite)
  if(EXISTS ${part_dir}/README.md)
    packaged_install(FILES ${part_dir}/README.md
      DESTINATION ${SUITE_DOC_DIR}/${part} COMPONENT suite)
  endif()
endforeach()
packaged_install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/INSTALL.md
  DESTINATION ${SUITE_DOC_DIR} COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/host-tools/known-answers/README.md
  DESTINATION ${SUITE_DOC_DIR}/known-answers COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/host-tools/known-answers/docs/reference.md
  ${PROJECT_SOURCE_DIR}/host-tools/known-answers/docs/ci-recipes.md
  DESTINATION ${SUITE_DOC_DIR}/known-answers/docs COMPONENT suite)
packaged_install(FILES ${PROJECT_SOURCE_DIR}/testing/README.md
  DESTINATION ${SUITE_DOC_DIR}/testing COMPONENT suite)
