#!/usr/bin/env bash
# valgrind-noavx.sh ORBITSIM_NOAVX CASEFILE STEPS...
# Runs the build without AVX (the same sources; valgrind's i386 front end
# decodes no AVX) under memcheck for each STEPS, and checks that memcheck
# finds no error and that the lines equal those of the known-answer case
# orbitsim/steps/STEPS.
set -u
program=$1 cases=$2
shift 2
source "$(dirname "$0")/orbitsim-test-lib.sh"

skip_without valgrind
for steps in "$@"; do
    status=0
    valgrind -q --tool=memcheck --error-exitcode=99 --log-file="$work/log" \
        "$program" "$steps" >"$work/stdout" 2>"$work/stderr" || status=$?
    expect_eq "status, $steps steps" "$status" 0
    expected_stdout "$cases" "orbitsim/steps/$steps" >"$work/expected"
    if ! cmp -s "$work/stdout" "$work/expected"; then
        fail "$steps steps: printed '$(cat "$work/stdout")', expected '$(cat "$work/expected")'"
    fi
    if [ -s "$work/log" ]; then
        fail "$steps steps: memcheck reported: $(head -20 "$work/log")"
    fi
done
finish
