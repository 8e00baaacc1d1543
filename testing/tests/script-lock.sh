#!/usr/bin/env bash
# Two runs of the scripts in one clone take turns: while the clone's lock
# is held, scripts/known-answers says it waits and does not run; once it
# is free, it runs and succeeds.
# usage: script-lock.sh SOURCE_DIR BUILD_DIR
source_dir=$1 build_dir=$2
source "$source_dir/testing/expect.sh"

scripts_tree "$source_dir" "$build_dir"

# A cross build's row runs through its emulator, as the table's own tests do.
wrapper=()
[ ${#i386_emulator[@]} -eq 0 ] || wrapper=(-- "${i386_emulator[@]}")

exec {held}>>"$tree/build/.suite.lock"
flock "$held"
"$tree/scripts/known-answers" --filter hellomalloc/plain "${wrapper[@]}" >"$work/out" 2>"$work/err" &
waiter=$!
for _ in $(seq 100); do
  grep -qs "waiting for another run" "$work/err" && break
  sleep 0.1
done
expect_eq "message while the lock is held" "$(cat "$work/err")" \
  "waiting for another run of the suite's scripts in $tree ..."
kill -0 "$waiter" 2>/dev/null || fail "scripts/known-answers ran while the lock was held"
expect_eq "table output while waiting" "$(cat "$work/out")" ""
flock -u "$held"
status=0; wait "$waiter" || status=$?
expect_eq "status once the lock is free" "$status" 0
grep -q "^hellomalloc/plain *PASS" "$work/out" || fail "no PASS line: $(cat "$work/out")"
finish
