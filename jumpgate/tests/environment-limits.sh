#!/bin/bash
# usage: environment-limits.sh CHECKER LIBRARY
# What the environment refuses or kills is no verdict on the library: on a
# small stack the checker passes it; under a CPU time limit, a SIGKILL from
# outside and a limit on processes the cases that could not run are
# reported as not run (status 3), and nothing fails.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 library=$2

# expect_not_run WHAT STATUS: the run in $out ended with status 3, no FAIL
# line, and at least one NOT RUN line.
expect_not_run() {
    printf '%s\n' "$out" | grep -E '^(FAIL|NOT RUN)' | head -n 5
    expect_eq "$1: exit status" "$2" 3
    if printf '%s\n' "$out" | grep -q '^FAIL'; then
        fail "$1: a case failed: $(printf '%s\n' "$out" | grep -m 1 '^FAIL')"
    fi
    printf '%s\n' "$out" | grep -q '^NOT RUN' || fail "$1: no NOT RUN line"
}

# The groups run on a stack of their own.
out=$(prlimit --stack=16384 "${i386_emulator[@]}" "$checker" --cases 2000 "$library" 2>&1)
expect_eq "16 KiB stack: exit status" "$?" 0
printf '%s\n' "$out" | grep -E '^(FAIL|NOT RUN)' | head -n 5
expect_eq "16 KiB stack: closing line" "$(printf '%s\n' "$out" | tail -n 1)" "2243 passed, 0 failed"

# One second of CPU time: the random group, asked for ten million cases,
# is stopped at the limit.
out=$(prlimit --cpu=1 "${i386_emulator[@]}" "$checker" --group random --cases 10000000 "$library" 2>&1)
expect_not_run "CPU time limit" "$?"
printf '%s\n' "$out" | grep -q "^NOT RUN random: the group's process was killed by signal [0-9]* (.*) at its CPU time" ||
    fail "CPU time limit: no NOT RUN line for the random group"

# SIGKILL from outside, to the group's process.
"${i386_emulator[@]}" "$checker" --group random --cases 10000000 "$library" >"$work/out" 2>&1 &
pid=$!
group=
for _ in $(seq 100); do
    group=$(cat /proc/"$pid"/task/*/children 2>/dev/null | awk '{ print $1 }')
    [ -n "$group" ] && break
    sleep 0.05
done
sleep 0.3
[ -n "$group" ] && kill -KILL "$group"
wait "$pid"
status=$?
out=$(cat "$work/out")
expect_not_run "SIGKILL from outside" "$status"
printf '%s\n' "$out" | grep -q "^NOT RUN random: the group's process was killed by signal 9 (Killed) from outside the checker" ||
    fail "SIGKILL from outside: no NOT RUN line for the random group"

# Two and three processes for a user of this test's own: the group's
# process, its runner thread, the cases' children are refused in turn.
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "process limits skipped: needs root and setpriv to run the checker as a user of its own"
elif [ ${#i386_emulator[@]} -ne 0 ]; then
    echo "process limits skipped: the emulator starts threads of its own"
else
    chmod 755 "$work"
    cp "$checker" "$library" "$work/"
    for n in 2 3; do
        out=$(setpriv --reuid=64126 --regid=64126 --clear-groups prlimit --nproc=$n \
            "$work/$(basename "$checker")" --cases 2000 "$work/$(basename "$library")" 2>&1)
        expect_not_run "$n processes" "$?"
    done
fi
finish
