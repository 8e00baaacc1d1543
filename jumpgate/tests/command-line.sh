#!/bin/bash
# usage: command-line.sh CHECKER LIBRARY FAULTY_LIBRARY
# The checker's command line: help, values out of range, one group, and
# the bound on FAIL lines per group.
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
finish
