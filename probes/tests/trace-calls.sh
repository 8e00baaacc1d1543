#!/usr/bin/env bash
# trace-calls.sh PROGRAM STATUS CALL...
# Runs PROGRAM under ltrace and checks that, after the start-up call into
# the C library (__libc_start_main), its own library calls are exactly
# CALL..., in this order (as ltrace prints them, e.g. 'malloc(32)'), with
# nothing else before it exits with STATUS. ltrace's own exit status does
# not carry the program's, so the status is read from the trace.
set -u
program=$1 expected_status=$2
shift 2
# shellcheck source=probe-test-lib.sh
source "$(dirname "$0")/probe-test-lib.sh"

skip_under_emulator "ltrace traces the process it starts, which under an emulator is the emulator"
skip_without ltrace
ltrace -o "$work/trace" "$program" </dev/null >"$work/stdout" 2>"$work/stderr"

# One call per line, without ltrace's result column.
sed -n '1!p' "$work/trace" | sed -e 's/ *= [^=]*$//' >"$work/lines"
if ! head -1 "$work/trace" | grep -q '^__libc_start_main('; then
    fail "trace does not start with the start-up call: $(head -1 "$work/trace")"
fi
expect_eq "last trace line" "$(tail -1 "$work/lines")" "+++ exited (status $expected_status) +++"
printf '%s\n' "$@" >"$work/expected-calls"
sed '$d' "$work/lines" >"$work/calls"
if ! cmp -s "$work/calls" "$work/expected-calls"; then
    fail "calls differ from the expected ones:"
    diff "$work/expected-calls" "$work/calls" | head -20
fi
finish
