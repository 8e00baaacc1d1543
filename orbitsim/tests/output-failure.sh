#!/usr/bin/env bash
# output-failure.sh PROGRAM LINES
# The exit status tells whether the program's LINES lines were written: 0
# when they were, 1 when standard output is closed or its device is full
# (both show only when the buffered lines are flushed at the end), and the
# run itself is the same in each case.
set -u
program=$1 lines=$2
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"

status=0
i386_run "$program" 10 >"$work/stdout" 2>"$work/stderr" || status=$?
expect_eq "status, lines written" "$status" 0
expect_eq "lines written" "$(wc -l <"$work/stdout")" "$lines"

status=0
i386_run "$program" 10 >&- 2>"$work/stderr" || status=$?
expect_eq "status, standard output closed" "$status" 1
expect_eq "standard error, standard output closed" "$(cat "$work/stderr")" ""

if [ -w /dev/full ]; then
    status=0
    i386_run "$program" 10 >/dev/full 2>"$work/stderr" || status=$?
    expect_eq "status, device full" "$status" 1
    expect_eq "standard error, device full" "$(cat "$work/stderr")" ""
else
    fail "/dev/full is missing"
fi

finish
