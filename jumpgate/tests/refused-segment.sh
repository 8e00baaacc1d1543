#!/bin/bash
# usage: refused-segment.sh CHECKER LIBRARY PRELOAD
# A runner thread that cannot be given its gs slot segment runs no case.
# PRELOAD refuses every segment of a process after the first two (the
# landing check's and the first runner's), so the outcome group cannot
# start a new runner after its first invalid-path case: the cases left
# are reported as not run, none as passed, and the counts still add up to
# the group's cases.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 library=$2 preload=$3

outcome_counts() {  # the outcome row of the table in $1: passed failed not_run
    printf '%s\n' "$1" | awk '$1 == "outcome" { print $2, $3, $4 }'
}

out=$(i386_run "$checker" --group outcome "$library" 2>&1)
expect_eq "exit status without the preload" "$?" 0
read -r all _ _ <<<"$(outcome_counts "$out")"

# LD_PRELOAD splits at blanks: the bare name, found through the library path.
out=$(i386_run_env LD_PRELOAD="$(basename "$preload")" LD_LIBRARY_PATH="$(dirname "$preload")" \
    REFUSE_SEGMENT_AFTER=2 -- \
    "$checker" --group outcome "$library" 2>&1)
status=$?
printf '%s\n' "$out"
expect_eq "exit status" "$status" 3
printf '%s\n' "$out" | grep -qx "NOT RUN outcome: cannot give the runner thread a gs slot segment" ||
    fail "no NOT RUN line for the cases after the runner could not be restarted"
read -r passed failed not_run <<<"$(outcome_counts "$out")"
expect_eq "failed" "${failed-}" 0
expect_eq "passed + not run" "$((${passed-0} + ${not_run-0}))" "${all-none}"
[ "${passed-0}" -lt "${all-0}" ] || fail "$passed of $all cases passed, though the runner was gone"
finish
