#!/bin/bash
# usage: thread-cannot-start.sh MACHINE_THREADS
# Where no thread can start (each thread's stack is as large as the stack
# limit, which leaves it no room in the address space), machine-threads
# names the call that failed and its error on standard error, and exits
# with status 1 without a line of its report.
# shellcheck source=../../../testing/expect.sh
source "$(dirname "$0")/../../../testing/expect.sh"
program=$1

prlimit --stack=3000000000 "$program" >"$work/out" 2>"$work/err"
expect_eq "exit status" "$?" 1
expect_eq "stderr" "$(cat "$work/err")" "pthread_create of thread 0: Resource temporarily unavailable"
expect_eq "stdout" "$(cat "$work/out")" ""
finish
