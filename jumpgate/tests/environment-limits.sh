#!/bin/bash
# usage: environment-limits.sh CHECKER LIBRARY
# What the environment refuses or kills is no verdict on the library: on a
# small stack the checker passes it; under a CPU time limit, a SIGKILL from
# outside and limits on processes, open files and address space the cases
# that could not run are reported as not run (status 3), and nothing fails.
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

# Limits on the checker itself, not on an emulator that runs it.
if [ ${#i386_emulator[@]} -ne 0 ]; then
    echo "open-file and address-space limits skipped: they would bind the emulator"
else
    # Four open files: the library's descriptor leaves none to read or
    # load it with. Only the three standard streams are open at the start,
    # as in a shell, not what the test's own runner left open.
    out=$(
        for fd in /proc/"$BASHPID"/fd/*; do
            fd=${fd##*/}
            if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi
        done
        prlimit --nofile=4 "$checker" --cases 2000 "$library" 2>&1
    )
    expect_not_run "4 open files" "$?"
    printf '%s
' "$out" | grep -q "^NOT RUN load: .*no file descriptor is free (the limit on open files, ulimit -n, is 4)$" ||
        fail "4 open files: the load group's NOT RUN line does not name the limit"
    # Address space from too little for the table's view to enough for
    # the group: whichever mapping fails is named, never the checker's own
    # view of the table as what holds its address.
    for mib in $(seq 16 2 40); do
        out=$(prlimit --as=$((mib << 20)) "$checker" --group outcome "$library" 2>&1)
        status=$?
        [ "$status" -eq 0 ] || expect_not_run "$mib MiB of address space" "$status"
        if printf '%s\n' "$out" | grep -q 'memfd:'; then
            fail "$mib MiB of address space: $(printf '%s\n' "$out" | grep -m 1 'memfd:')"
        fi
    done
    printf '%s\n' "$out"
fi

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
