#!/bin/bash
# usage: file-replaced.sh CHECKER GOOD_LIBRARY FAULTY_LIBRARY
# The faulty file is checked; once the checker holds it open, the good one
# is renamed into its place. Every group judges the file that was named
# when the checker started, so the run fails where the faulty file does.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 good=$2 faulty=$3
library="$work/libjumpgate.so"
cp "$faulty" "$library"
cp "$good" "$work/good.so"
"${i386_emulator[@]}" "$checker" --cases 2000 "$library" >"$work/out" 2>&1 &
pid=$!
opened=
for _ in $(seq 200); do
    for fd in /proc/"$pid"/fd/*; do
        [ "$(readlink "$fd")" = "$library" ] && opened=yes
    done
    [ -n "$opened" ] && break
    sleep 0.01
done
mv "$work/good.so" "$library"
wait "$pid"
status=$?
tail -n 10 "$work/out"
[ -n "$opened" ] || fail "the checker never held the library open"
expect_eq "exit status" "$status" 1
grep -q '^FAIL edge/' "$work/out" || fail "the run-time groups judged the file put in its place"
finish
