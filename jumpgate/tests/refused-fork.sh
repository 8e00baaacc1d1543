#!/bin/bash
# usage: refused-fork.sh CHECKER LIBRARY
# With no process to spare (one process allowed to an unprivileged user),
# every group is reported as not run, with the reason, and the status says
# so; nothing counts as passed.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 library=$2
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! command -v prlimit >/dev/null; then
    echo "skipped: needs root, setpriv and prlimit to run the checker as a user with one process"
    exit 77
fi
if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    echo "skipped: cannot change to an unprivileged user here"
    exit 77
fi
# qemu-user starts a thread of its own, which one process cannot hold.
skip_under_emulator "the emulator cannot start with one process allowed"
chmod 755 "$work"
cp "$checker" "$library" "$work/"
out=$(setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 \
    "$work/$(basename "$checker")" "$work/$(basename "$library")" 2>&1)
status=$?
printf '%s\n' "$out"
expect_eq "exit status" "$status" 3
printf '%s\n' "$out" | grep -q "^NOT RUN image: cannot start the group's process: " ||
    fail "no NOT RUN line for the image group's refused fork"
expect_eq "closing line" "$(printf '%s\n' "$out" | tail -n 1)" "0 passed, 0 failed, 7 not run"
finish
