#!/usr/bin/env bash
# check-hellomalloc.sh COUNTER PROGRAM SCENARIO
# Runs hellomalloc under the call counter (COUNTER, an LD_PRELOAD library)
# and checks its output, its exit status against what its puts returned, and
# its own allocator calls: one malloc(32), nothing else, no free.
# SCENARIO:
#   plain              the line on a file, status 14
#   arguments-stdin    arguments and standard input change nothing
#   malloc-fails       its malloc returns null: same line, same status
#   buffered-full      stdout on /dev/full, fully buffered: puts fills the
#                      buffer and succeeds, the write fails only at exit
#   unbuffered-full    stdout on /dev/full, unbuffered: puts fails, status 255
#   unbuffered-closed  stdout closed, unbuffered: puts fails, status 255
#   under-qemu         as plain, under the qemu-i386 emulator
set -u
counter=$1 program=$2 scenario=$3
# shellcheck source=probe-test-lib.sh
source "$(dirname "$0")/probe-test-lib.sh"

counter_env "$counter"
printf 'hello, world!\n' >"$work/expected-stdout"
puts_result=14 written=yes args=()
case "$scenario" in
    plain) ;;
    arguments-stdin) printf 'some input\n' >"$work/stdin"; args=(1 "two words" --three "") ;;
    malloc-fails) probe_env+=(CALLCOUNT_FAIL_MALLOC=1) ;;
    buffered-full) probe_stdout=/dev/full written=no ;;
    unbuffered-full) probe_env+=(CALLCOUNT_UNBUFFERED_STDOUT=1)
                     probe_stdout=/dev/full puts_result=-1 written=no ;;
    unbuffered-closed) probe_env+=(CALLCOUNT_UNBUFFERED_STDOUT=1)
                       probe_stdout=closed puts_result=-1 written=no ;;
    under-qemu) skip_without qemu-i386; probe_under_qemu=1 ;;
    *) echo "unknown scenario $scenario"; exit 2 ;;
esac
run_probe "$program" "${args[@]}"

if [ "$written" = yes ] && ! cmp -s "$work/stdout" "$work/expected-stdout"; then
    fail "standard output: $(od -c "$work/stdout" | head -5)"
fi
expect_empty_file "standard error" "$work/stderr"
expect_eq "puts result" "$(count puts_result)" "$puts_result"
expect_eq "exit status" "$status" $(( puts_result & 255 ))
expect_eq "malloc(32) calls" "$(count malloc32)" 1
expect_eq "other malloc calls" "$(count malloc_other)" 0
expect_eq "free calls" "$(count free)" 0
expect_eq "puts calls" "$(count puts)" 1
expect_eq "getuid calls" "$(count getuid)" 0
finish
