#!/usr/bin/env bash
# The scripts' build step: JOBS sets its parallelism and wins over CMake's
# own CMAKE_BUILD_PARALLEL_LEVEL, without either it takes the processors
# the script may use (its affinity), and JOBS sets CTest's -j in
# scripts/test too; a build with work to do names the preset and targets
# on standard error first, one that finds everything built says nothing.
# A stand-in for cmake and ctest, first in PATH, records its arguments and
# prints what a build would.
# usage: script-build.sh SOURCE_DIR BUILD_DIR
source_dir=$1 build_dir=$2
source "$source_dir/testing/expect.sh"

scripts_tree "$source_dir" "$build_dir"
export SUITE_PREBUILT=0
unset JOBS CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
mkdir "$work/fake bin"
for tool in cmake ctest; do
    cat >"$work/fake bin/$tool" <<'FAKE'
#!/bin/sh
echo "${0##*/} $*" >>"$ARGS_FILE"
[ "$1" = --build ] || exit 0
printf '%b' "${BUILD_OUTPUT-}"
exit "${BUILD_STATUS-1}"
FAKE
    chmod +x "$work/fake bin/$tool"
done
export PATH="$work/fake bin:$PATH" ARGS_FILE=$work/args

working='[ 10%] Building C object stackflip/CMakeFiles/stackflip.dir/stackflip.c.o\n'
built='[  5%] Performing build step for '\''host-tools'\''\n[ 94%] No install step for '\''host-tools'\''\n[100%] Built target table-programs\n'

# run COMMAND [ARG...]: runs a script of the scratch tree (or a command
# that starts one), with the environment set before the call, and keeps its status, its standard
# error, the build's arguments and CTest's jobs.
run() {
    : >"$ARGS_FILE"
    status=0
    "$@" >"$work/out" 2>"$work/err" || status=$?
    build_args=$(sed -n 's/^cmake --build //p' "$ARGS_FILE")
    ctest_jobs=$(sed -n 's/^ctest .*-j \([^ ]*\).*/\1/p' "$ARGS_FILE")
    err=$(cat "$work/err")
}

# The build's -j: expected jobs [environment].
while read -r expected settings; do
    # shellcheck disable=SC2086 # the settings are words
    BUILD_OUTPUT=$working run env $settings "$tree/scripts/known-answers"
    expect_eq "build arguments with '$settings'" "$build_args" \
        "$tree/build/default -j $expected --target table-programs"
    expect_eq "progress with '$settings'" "$err" \
        "building preset default (target table-programs) with $expected jobs ..."
done <<LIST
2 JOBS=2
3 CMAKE_BUILD_PARALLEL_LEVEL=3
2 JOBS=2 CMAKE_BUILD_PARALLEL_LEVEL=3
$(nproc)
LIST
BUILD_OUTPUT=$working run taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')" "$tree/scripts/known-answers"
expect_eq "build arguments on one processor" "$build_args" \
    "$tree/build/default -j 1 --target table-programs"

JOBS=many run "$tree/scripts/known-answers"
expect_eq "status with JOBS=many" "$status" 2
expect_eq "message with JOBS=many" "$err" "JOBS=many is not a number of jobs"
expect_eq "build with JOBS=many" "$build_args" ""
CMAKE_BUILD_PARALLEL_LEVEL=0 run "$tree/scripts/known-answers"
expect_eq "message with CMAKE_BUILD_PARALLEL_LEVEL=0" "$err" \
    "CMAKE_BUILD_PARALLEL_LEVEL=0 is not a number of jobs"

# Nothing to build: no line. A fresh build folder: the line before its
# configuration, and only once.
BUILD_OUTPUT=$built run "$tree/scripts/known-answers"
expect_eq "progress of a build with nothing to do" "$err" ""
JOBS=2 BUILD_OUTPUT=$working run "$tree/scripts/known-answers" --preset fresh
expect_eq "progress of a fresh build folder" "$err" \
    "building preset fresh (target table-programs) with 2 jobs ..."

# scripts/test: JOBS sets the build's and CTest's jobs, else CTest's own
# CTEST_PARALLEL_LEVEL.
JOBS=2 BUILD_STATUS=0 BUILD_OUTPUT=$working run "$tree/scripts/test"
expect_eq "scripts/test build arguments" "$build_args" "$tree/build/default -j 2"
expect_eq "scripts/test CTest's jobs" "$ctest_jobs" 2
expect_eq "scripts/test progress" "$err" "building preset default (every target) with 2 jobs ..."
CTEST_PARALLEL_LEVEL=3 BUILD_STATUS=0 run "$tree/scripts/test"
expect_eq "scripts/test CTest's jobs with CTEST_PARALLEL_LEVEL=3" \
    "$ctest_jobs" 3
finish
