#!/usr/bin/env bash
# memcheck.sh PROGRAM STATUS LEAK
# Runs PROGRAM under valgrind memcheck with a full leak check and checks
# that it reports no error, that PROGRAM still ends with STATUS, and that
# the leaks are exactly LEAK:
#   none           no block lost in any way
#   one-block-32   one definitely lost block of 32 bytes, allocated by main,
#                  and nothing indirectly or possibly lost
# Leaks are kept out of the error count (--errors-for-leak-kinds=none), so
# "0 errors" means no invalid access and no use of an uninitialised value.
set -u
program=$1 expected_status=$2 leak=$3
# shellcheck source=probe-test-lib.sh
source "$(dirname "$0")/probe-test-lib.sh"

skip_under_emulator "memcheck runs i386 code on the host itself"
skip_without valgrind
status=0
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=none \
    --log-file="$work/log" "$program" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?

summary() {  # the figure after "TEXT:" in the log, e.g. summary "definitely lost"
    sed -n "s/^==[0-9]*== *$1: //p" "$work/log"
}

expect_eq "exit status" "$status" "$expected_status"
expect_eq "error summary" "$(summary "ERROR SUMMARY")" "0 errors from 0 contexts (suppressed: 0 from 0)"
case "$leak" in
    none)
        if ! grep -q "All heap blocks were freed -- no leaks are possible" "$work/log"; then
            for kind in "definitely lost" "indirectly lost" "possibly lost"; do
                expect_eq "$kind" "$(summary "$kind")" "0 bytes in 0 blocks"
            done
        fi ;;
    one-block-32)
        expect_eq "definitely lost" "$(summary "definitely lost")" "32 bytes in 1 blocks"
        expect_eq "indirectly lost" "$(summary "indirectly lost")" "0 bytes in 0 blocks"
        expect_eq "possibly lost" "$(summary "possibly lost")" "0 bytes in 0 blocks"
        # The loss record: the malloc that main made.
        if ! grep -A2 "32 bytes in 1 blocks are definitely lost" "$work/log" \
                | grep -q ": main "; then
            fail "the lost block was not allocated by main"
        fi ;;
    *) echo "unknown leak kind $leak"; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then
    cat "$work/log"
fi
finish
