#!/bin/bash
# usage: starved.sh CHECKER LIBRARY
# A group that a busy processor leaves waiting is not a group without
# progress. Once the random group's process has started, it is moved, at
# idle priority, to a processor where three programs spin at the highest
# priority for six seconds, while the checker itself runs on another: with
# a 0.2 s case limit (and so 2.4 s without progress allowed), the good
# library still passes.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 library=$2
skip_without taskset
skip_without chrt
skip_under_emulator "the emulator's own threads would not follow the group's process"
mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
if [ ${#cpus[@]} -lt 2 ]; then
    echo "skipped: needs two processors"
    exit 77
fi
home=${cpus[0]} busy=${cpus[-1]}
taskset -c "$home" "$checker" --group random --cases 200000 --case-time-limit 0.2 "$library" \
    >"$work/out" 2>&1 &
pid=$!
group=
for _ in $(seq 300); do
    group=$(cat /proc/"$pid"/task/*/children 2>/dev/null | awk '{ print $1 }')
    [ -n "$group" ] && break
    sleep 0.01
done
[ -n "$group" ] || fail "the group's process did not start"
spinners=()
for _ in 1 2 3; do
    # shellcheck disable=SC2016 # expanded by the spinning shell
    taskset -c "$busy" nice -n -20 bash -c 'end=$((SECONDS + 6)); while [ $SECONDS -lt $end ]; do :; done' &
    spinners+=($!)
done
for task in /proc/"$group"/task/*; do
    taskset -pc "$busy" "${task##*/}" >/dev/null 2>&1
    chrt -i -p 0 "${task##*/}" 2>/dev/null
done
wait "$pid"
status=$?
kill "${spinners[@]}" 2>/dev/null
wait "${spinners[@]}" 2>/dev/null
tail -n 5 "$work/out"
expect_eq "exit status" "$status" 0
if grep -q '^FAIL' "$work/out"; then
    fail "a case failed: $(grep -m 1 '^FAIL' "$work/out")"
fi
finish
