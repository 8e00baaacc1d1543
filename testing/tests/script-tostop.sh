#!/usr/bin/env bash
# On a terminal set to `stty tostop`, a background process group that
# writes to it is stopped (SIGTTOU): scripts/known-answers, run from such a
# terminal (a pseudo-terminal of `script`), still prints its table and
# ends.
# usage: script-tostop.sh SOURCE_DIR BUILD_DIR
source_dir=$1 build_dir=$2
source "$source_dir/testing/expect.sh"
skip_without script

scripts_tree "$source_dir" "$build_dir"

wrapper=()
[ ${#i386_emulator[@]} -eq 0 ] || wrapper=(-- "${i386_emulator[@]}")

run_line=$(printf '%q ' "$tree/scripts/known-answers" --filter hellomalloc/plain "${wrapper[@]}")
status=0
SHELL=/bin/bash timeout -k 5 60 script -qefc "stty tostop && $run_line" /dev/null \
    </dev/null >"$work/out" 2>&1 || status=$?
expect_eq "status on a tostop terminal" "$status" 0
grep -q "^hellomalloc/plain *PASS" "$work/out" || fail "no PASS line: $(cat "$work/out")"
finish
