#!/bin/bash
# usage: command-line.sh CHECKER LIBRARY FAULTY_LIBRARY
# The checker's command line: help, values out of range, one group, the
# bound on FAIL lines per group, what is not a regular file, a report that
# cannot be written and a random group asked for no case.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 library=$2 faulty=$3

i386_run "$checker" --help >"$work/help" 2>&1
expect_eq "--help status" "$?" 0
grep -q -- "--max-failures" "$work/help" || fail "--help does not list --max-failures"

for bad in "--cases -1" "--cases 10000001" "--cases 1e3" "--seed -5" "--max-failures x" \
           "--case-time-limit 0" "--group nosuch" "--frobnicate" "--cases"; do
    # shellcheck disable=SC2086 # each entry is an option and its value
    i386_run "$checker" $bad "$library" >/dev/null 2>&1
    expect_eq "status for $bad" "$?" 2
done

out=$(i386_run "$checker" --group edge "$library")
expect_eq "--group edge status" "$?" 0
expect_eq "--group edge table" "$(printf '%s\n' "$out" | sed -n '2p' | awk '{ print $1 }')" edge
expect_eq "--group edge lines" "$(printf '%s\n' "$out" | wc -l)" 3

out=$(i386_run "$checker" --max-failures 2 --cases 2000 "$faulty")
expect_eq "faulty status" "$?" 1
# per group at most two FAIL lines, then a count of the rest
fails=$(printf '%s\n' "$out" | awk '/^FAIL / { split($2, g, "/"); n[g[1]]++ } END { for (k in n) if (n[k] > 2) print k }')
expect_eq "groups with more than two FAIL lines" "$fails" ""
printf '%s\n' "$out" | grep -qE '^… and [0-9]+ more in this group$' || fail "no '… and K more' line"
# A FIFO is refused at once, never read (nobody writes to it).
mkfifo "$work/fifo"
out=$(timeout 20 "${i386_emulator[@]}" "$checker" "$work/fifo" 2>&1)
expect_eq "FIFO status" "$?" 1
printf '%s\n' "$out" | grep -qx "FAIL image/elf: $work/fifo is not a regular file (a FIFO)" ||
    fail "no FAIL line for the FIFO: $(printf '%s\n' "$out" | head -n 3)"

# The report lost: status 1 and a message, whether the writes fail or
# standard output is closed.
i386_run "$checker" --group image "$library" >/dev/full 2>"$work/err"
expect_eq "status writing to /dev/full" "$?" 1
grep -q "the report could not be written to standard output: No space left on device" "$work/err" ||
    fail "no message on standard error for /dev/full: $(cat "$work/err")"
i386_run "$checker" --group image "$library" >&- 2>"$work/err"
expect_eq "status with standard output closed" "$?" 1
grep -q "standard output is closed" "$work/err" || fail "no message for a closed standard output"

# No stub case run is no pass.
out=$(i386_run "$checker" --group random --cases 0 "$library")
expect_eq "--cases 0 status" "$?" 3
expect_eq "--cases 0 closing line" "$(printf '%s\n' "$out" | tail -n 1)" "0 passed, 0 failed, 1 not run"
finish
