# cmake -DBENCH=<bench-jumpgate> -DLIBRARY=<libjumpgate.so> -DJSON=<file> -P check-report.cmake
# Runs the benchmark once and checks the shape of its table and JSON report,
# never its figures.
execute_process(COMMAND ${BENCH} --runs 1 --json ${JSON} ${LIBRARY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE table)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bench-jumpgate failed (${rc})")
endif()
if(NOT table MATCHES "bare register-indirect jump" OR NOT table MATCHES "_G_lookup_plt, fall-back")
  message(FATAL_ERROR "the table lacks its baseline or its paths:\n${table}")
endif()
file(READ ${JSON} report)
string(JSON name GET "${report}" benchmark)
string(JSON runs GET "${report}" runs)
string(JSON row_count LENGTH "${report}" rows)
if(NOT name STREQUAL "jumpgate" OR NOT runs EQUAL 1 OR row_count LESS 2)
  message(FATAL_ERROR "unexpected report header:\n${report}")
endif()
math(EXPR last "${row_count} - 1")
foreach(i RANGE 1 ${last})
  foreach(field IN ITEMS name unit median min max baseline ratio)
    string(JSON value GET "${report}" rows ${i} ${field})
  endforeach()
endforeach()
