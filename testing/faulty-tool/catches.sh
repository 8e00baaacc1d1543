#!/usr/bin/env bash
# catches.sh RUNNER EXPECTATION WHAT RUNNER-ARG...
# Runs the runner natively with RUNNER-ARG... (which end with
# `-- faulty-tool --fault NAME ...`) and checks what the table makes of the
# fault, by EXPECTATION:
#   pass  WHAT ignored: the control; every row passes (or is skipped as
#         heavy), status 0
#   row   WHAT is a row: it FAILs, status 1
#   every WHAT is an extended regular expression: every row listed FAILs
#         with a detail that matches it (a trial's evidence), status 1
# Prints the FAIL lines either way.
set -u
runner=$1 expectation=$2 what=$3
shift 3
source "$(dirname "$0")/../expect.sh"

status=0
"$runner" "$@" >"$work/table" 2>&1 || status=$?
rows=$(awk 'NF >= 2 && $2 ~ /^(PASS|FAIL|UNSUPPORTED|SKIPPED|UNRESOLVED|XFAIL|XPASS|TIMEOUT)$/' \
    "$work/table")
failing=$(awk '$2 == "FAIL" || $2 == "TIMEOUT"' <<<"$rows")
[ -n "$failing" ] && echo "$failing"
case $expectation in
pass)
    expect_eq "runner status" "$status" 0
    expect_eq "rows that ran and did not pass" "$(awk '$2 != "PASS" && $2 != "SKIPPED"' <<<"$rows")" ""
    ;;
row)
    expect_eq "runner status" "$status" 1
    if ! awk '{ print $1 }' <<<"$failing" | grep -qxF "$what"; then
        fail "row $what did not fail"
    fi
    ;;
every)
    expect_eq "runner status" "$status" 1
    [ -n "$rows" ] || fail "no row was listed"
    while IFS= read -r line; do
        if ! awk '$2 == "FAIL"' <<<"$line" | grep -qE -- "$what"; then
            fail "not failed with the trial's evidence: $line"
        fi
    done <<<"$rows"
    ;;
*)
    fail "unknown expectation $expectation"
    ;;
esac
if [ "$failures" -ne 0 ]; then
    cat "$work/table"
fi
finish
