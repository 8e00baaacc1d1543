#!/usr/bin/env bash
# check-getuidloop.sh COUNTER PROGRAM LOOP_COUNT SCENARIO
# Runs a getuid probe under the call counter (COUNTER, an LD_PRELOAD
# library) and checks that it calls getuid exactly LOOP_COUNT + 1 times and
# nothing that allocates or prints, writes nothing and ends with status 0.
# SCENARIO:
#   plain            no arguments, empty standard input
#   arguments-stdin  arguments and data on standard input change nothing
#   other-user       run as user 65534: still status 0 (needs root; else skipped)
#   under-qemu       the same counts under the qemu-i386 emulator
set -u
counter=$1 program=$2 loop_count=$3 scenario=$4
# shellcheck source=probe-test-lib.sh
source "$(dirname "$0")/probe-test-lib.sh"

counter_env "$counter"
case "$scenario" in
    plain) run_probe "$program" ;;
    arguments-stdin)
        printf 'line one\nline two\n' >"$work/stdin"
        run_probe "$program" 1 "two words" --three "" ;;
    other-user)
        skip_under_emulator "setpriv starts the probe directly, with no emulator between"
        if [ "$(id -u)" -ne 0 ]; then
            echo "skipped: changing user needs root"
            exit 77
        fi
        # The counter is preloaded into the probe only, not into setpriv.
        chmod 0777 "$work"
        counter_words=("${probe_env[@]}")
        probe_env=()
        run_probe setpriv --reuid=65534 --regid=65534 --clear-groups \
            env "${counter_words[@]}" "$program" ;;
    under-qemu) skip_without qemu-i386; probe_under_qemu=1; run_probe "$program" ;;
    *) echo "unknown scenario $scenario"; exit 2 ;;
esac

expect_eq "exit status" "$status" 0
expect_empty_file "standard output" "$work/stdout"
expect_empty_file "standard error" "$work/stderr"
expect_eq "getuid calls" "$(count getuid)" $((loop_count + 1))
for other in malloc32 malloc_other free puts; do
    expect_eq "$other calls" "$(count $other)" 0
done
finish
