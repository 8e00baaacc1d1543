#!/bin/bash
# usage: check-own-library.sh CHECKER LIBRARY [NOT_RUN_REASON [WRAPPER...]]
# The library built here passes every case the checker runs. Run under
# WRAPPER (an emulator, say), cases may be reported as not run, but only
# with a reason containing NOT_RUN_REASON (the tool's known limit); without
# a reason given, every case must run (in a cross build, through its
# emulator: see below).
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 library=$2 reason=${3-}
shift 3 2>/dev/null || shift $#
# A cross build runs the checker through its emulator, where the groups
# that need ptrace are not run.
if [ $# -eq 0 ] && [ ${#i386_emulator[@]} -ne 0 ]; then
    set -- "${i386_emulator[@]}"
    reason=${reason:-ptrace is not available here}
fi
out=$("$@" "$checker" "$library" 2>&1)
status=$?
printf '%s\n' "$out" | tail -n 12
if printf '%s\n' "$out" | grep -q '^FAIL'; then
    fail "a case failed: $(printf '%s\n' "$out" | grep -m 3 '^FAIL')"
fi
printf '%s\n' "$out" | tail -n 1 | grep -qE '^[0-9]+ passed, 0 failed(, [0-9]+ not run)?$' ||
    fail "closing line: $(printf '%s\n' "$out" | tail -n 1)"
if [ -z "$reason" ]; then
    expect_eq "exit status" "$status" 0
else
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "exit status $status, expected 0 or 3"
    while IFS= read -r line; do
        case $line in
        "NOT RUN "*"$reason"*) ;;
        "NOT RUN "*) fail "not run for another reason: $line" ;;
        esac
    done <<<"$out"
fi
finish
