#!/bin/bash
# usage: signal-ends-children.sh CHECKER LOOPING_LIBRARY FORKING_LIBRARY
# The checker is stopped while a group's process spins in a stub that never
# ends: by SIGTERM (it kills the group's processes, then ends with the
# signal) and by SIGKILL (its children die with it). Either way no process
# is left behind. Stopped by SIGTERM while the library's constructor has
# left a child in a session of its own, the checker ends that one too.
# shellcheck source=../../../testing/expect.sh
source "$(dirname "$0")/../../../testing/expect.sh"
# shellcheck source=checker-run.sh
source "$(dirname "$0")/checker-run.sh"
checker=$1 library=$2 forking=$3
copy="$work/libjumpgate.so"
cp "$library" "$copy"

for sig in TERM KILL; do
    "${i386_emulator[@]}" "$checker" --group outcome --case-time-limit 60 "$copy" >"$work/out" 2>&1 &
    pid=$!
    # wait for the group's process (a second process naming the copy)
    for _ in $(seq 50); do
        [ "$(processes_naming_work | wc -l)" -ge 2 ] && break
        sleep 0.1
    done
    sleep 0.3
    kill -"$sig" "$pid"
    wait "$pid"
    status=$?
    [ "$sig" = TERM ] && expect_eq "status after SIGTERM" "$status" 143
    [ "$sig" = KILL ] && expect_eq "status after SIGKILL" "$status" 137
    expect_no_leftovers
done
cp "$forking" "$copy"
"${i386_emulator[@]}" "$checker" --group random --cases 10000000 "$copy" >"$work/out" 2>&1 &
pid=$!
# the group's process and the constructor's child
for _ in $(seq 50); do
    [ "$(processes_naming_work | wc -l)" -ge 3 ] && break
    sleep 0.1
done
[ "$(processes_naming_work | wc -l)" -ge 3 ] || fail "no child of the constructor to end"
kill -TERM "$pid"
wait "$pid"
expect_eq "status after SIGTERM, with the constructor's child" "$?" 143
expect_no_leftovers
finish
