#!/usr/bin/env bash
# sqrt-calls.sh COUNTER ORBITSIM SQRT_ERRNO_PATH
# Runs the program under the call counter (COUNTER, an LD_PRELOAD library)
# and checks that it never calls the library's sqrt: every square root of
# a run is the instruction. The same counter must see the one call that a
# negative argument makes on the errno path of SQRT_ERRNO_PATH, built the
# same way, and none for a positive one.
set -u
counter=$1 program=$2 control=$3
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"

# counted_run COMMAND...: runs the command under the counter; its status in
# $status, the counter's sqrt figure in $sqrt_calls.
counted_run() {
    rm -f "$work/counts"
    status=0
    # The bare name on the library path: LD_PRELOAD splits at blanks.
    i386_run_env LD_PRELOAD="$(basename "$counter")" LD_LIBRARY_PATH="$(dirname "$counter")" \
        CALLCOUNT_REPORT="$work/counts" -- "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    sqrt_calls=$(grep -o ' sqrt=[0-9]*' "$work/counts" 2>/dev/null | cut -d= -f2)
}

for steps in 0 1000; do
    counted_run "$program" $steps
    expect_eq "sqrt calls, $steps steps" "$sqrt_calls" 0
    expect_eq "status, $steps steps" "$status" 0
    expect_eq "lines, $steps steps" "$(wc -l <"$work/stdout")" 2
done
counted_run "$control" 4
expect_eq "sqrt calls, control with 4" "$sqrt_calls" 0
expect_eq "status, control with 4" "$status" 0
counted_run "$control" -1
expect_eq "sqrt calls, control with -1" "$sqrt_calls" 1
expect_eq "status, control with -1" "$status" 1
finish
