# The vector instruction set of the two benchmarks. The default build is
# for x86 processors with AVX; SUITE_INSTRUCTION_SET=compat (the compat
# preset) builds the same sources for processors without it, as many tools
# that run i386 code offer: SSE2, and SSSE3 for a program that needs byte
# shuffles. Either way the known-answer table and its expected output are
# the same.
set(SUITE_INSTRUCTION_SET avx CACHE STRING
  "Vector instructions of stackflip and orbitsim: avx, or compat (SSE2/SSSE3)")
set_property(CACHE SUITE_INSTRUCTION_SET PROPERTY STRINGS avx compat)
if(NOT SUITE_INSTRUCTION_SET MATCHES "^(avx|compat)$")
  message(FATAL_ERROR "SUITE_INSTRUCTION_SET is '${SUITE_INSTRUCTION_SET}'; use avx or compat")
endif()

# instruction_set_flags(<variable> [BYTE_SHUFFLES])
# sets <variable> to the compiler flags of the chosen instruction set.
function(instruction_set_flags variable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BYTE_SHUFFLES" "" "")
  if(SUITE_INSTRUCTION_SET STREQUAL "avx")
    set(flags -mavx)
  elseif(arg_BYTE_SHUFFLES)
    set(flags -mssse3)
  else()
    set(flags -msse2)
  endif()
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

# The runner reads which capability tags of the table this build's
# programs do not need (one tag a line): rows tagged avx then need nothing
# of the tool that runs them.
function(write_built_without directory)
  if(SUITE_INSTRUCTION_SET STREQUAL "compat")
    file(WRITE ${directory}/built-without "avx\n")
  else()
    file(REMOVE ${directory}/built-without)
  endif()
endfunction()
