# patch_exactly(<source> <patch> <output>): OUTPUT is SOURCE with the
# unified diff PATCH applied, each hunk where its line numbers put it and
# its context matching line for line. A hunk that would apply only at an
# offset or with fuzz, or whose old text is found at a second place, stops
# the configuration: a change to the source can neither leave the edit
# unmade nor make it somewhere the patch did not mean.
#
# Run as a script: cmake -DSOURCE=… -DPATCH=… -DOUTPUT=… -P PatchExactly.cmake
function(patch_exactly source patch output)
  find_program(PATCH_PROGRAM patch REQUIRED)
  file(READ ${patch} text)
  string(REGEX MATCHALL "(^|\n)@@ -" hunks "${text}")
  list(LENGTH hunks hunk_count)
  if(hunk_count EQUAL 0)
    message(FATAL_ERROR "${patch}: no hunk")
  endif()
  get_filename_component(output_dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${output_dir})
  # LC_ALL=C: the messages read below are patch's own, untranslated.
  set(run_patch ${CMAKE_COMMAND} -E env LC_ALL=C ${PATCH_PROGRAM} --force --fuzz=0 --reject-file=-)
  execute_process(COMMAND ${run_patch} --no-backup-if-mismatch --output=${output} ${source} ${patch}
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status EQUAL 0 OR said MATCHES "Hunk #[0-9]+ (FAILED|succeeded at [0-9]+ (with fuzz|\\(offset))")
    file(REMOVE ${output})
    message(FATAL_ERROR "${patch} does not apply to ${source} line for line:\n${said}")
  endif()
  # Applied once more to its own result, every hunk must fail: one that
  # still applies found its old text at a second place.
  execute_process(COMMAND ${run_patch} --dry-run ${output} ${patch}
    RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
  string(REGEX MATCHALL "Hunk #[0-9]+ FAILED" failed "${said}")
  list(LENGTH failed failed_count)
  if(NOT failed_count EQUAL hunk_count)
    file(REMOVE ${output})
    message(FATAL_ERROR "${patch}: a hunk's text is in ${source} at more than one place:\n${said}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  patch_exactly(${SOURCE} ${PATCH} ${OUTPUT})
endif()
