# cmake -DREPORT=<bench-report> -P check-merge.cmake
# Merges two reports (one with an escaped row name and a ratio) into the
# table and the JSON document, and refuses a malformed one with status 1
# while still merging the others; a table that cannot be written (a full
# device) also ends with status 1.
set(temp_root /tmp)
if(DEFINED ENV{TMPDIR})
  set(temp_root "$ENV{TMPDIR}")
endif()
string(RANDOM LENGTH 12 tag)
set(dir "${temp_root}/bench-report-merge-${tag}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/a.json" [=[{"benchmark": "alpha", "cores": 2, "runs": 3, "rows": [
  {"name": "plain \"quoted\" row", "unit": "ns/x", "median": 2.5, "min": 2, "max": 3},
  {"name": "fast row", "unit": "ns/x", "median": 1.25, "min": 1, "max": 1.5,
   "baseline": "plain \"quoted\" row", "ratio": 2}]}]=])
file(WRITE "${dir}/b.json" [=[{"benchmark": "beta", "runs": 1, "rows": [
  {"name": "memory", "unit": "KiB", "median": 1500, "min": 1400, "max": 1600}]}]=])
file(WRITE "${dir}/bad.json" [=[{"benchmark": "gamma", "rows": [}]=])

execute_process(COMMAND "${REPORT}" --json "${dir}/merged.json" "${dir}/a.json" "${dir}/b.json"
  RESULT_VARIABLE rc OUTPUT_VARIABLE table ERROR_VARIABLE errors)
file(READ "${dir}/merged.json" merged)
execute_process(COMMAND "${REPORT}" --json "${dir}/partial.json" "${dir}/a.json" "${dir}/bad.json"
  RESULT_VARIABLE bad_rc OUTPUT_QUIET ERROR_VARIABLE bad_errors)
file(READ "${dir}/partial.json" partial)
execute_process(COMMAND "${REPORT}" --json "${dir}/full.json" "${dir}/a.json"
  RESULT_VARIABLE full_rc OUTPUT_FILE /dev/full ERROR_VARIABLE full_errors)
file(REMOVE_RECURSE "${dir}")

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bench-report failed (${rc}): ${errors}")
endif()
foreach(expected "alpha (3 runs)" "plain \"quoted\" row" "2.00x vs plain \"quoted\" row" "beta (1 runs)"
                 "1500 KiB" "1400 .. 1600")
  string(FIND "${table}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the table lacks \"${expected}\":\n${table}")
  endif()
endforeach()
string(JSON count LENGTH "${merged}" benchmarks)
string(JSON first GET "${merged}" benchmarks 0 rows 0 name)
string(JSON second GET "${merged}" benchmarks 1 benchmark)
if(NOT count EQUAL 2 OR NOT first STREQUAL "plain \"quoted\" row" OR NOT second STREQUAL "beta")
  message(FATAL_ERROR "unexpected merged document:\n${merged}")
endif()

if(NOT bad_rc EQUAL 1 OR NOT bad_errors MATCHES "bad.json")
  message(FATAL_ERROR "a malformed report: status ${bad_rc}, expected 1 naming the file: ${bad_errors}")
endif()
string(JSON partial_count LENGTH "${partial}" benchmarks)
if(NOT partial_count EQUAL 1)
  message(FATAL_ERROR "the well-formed report was not merged beside the malformed one:\n${partial}")
endif()

if(NOT full_rc EQUAL 1 OR NOT full_errors MATCHES "standard output")
  message(FATAL_ERROR "table on a full device: status ${full_rc}, expected 1 with a message naming standard output: ${full_errors}")
endif()
