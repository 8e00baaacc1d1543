#!/usr/bin/env bash
# scripts/known-answers names the report it wrote, and only that one: with
# --json FILE, FILE (the build's own report is not written); after a
# refusal before any case ran (status 2), none.
# usage: script-results.sh SOURCE_DIR BUILD_DIR
source_dir=$1 build_dir=$2
source "$source_dir/testing/expect.sh"

scripts_tree "$source_dir" "$build_dir"

# A cross build's row runs through its emulator, as the table's own tests do.
wrapper=()
[ ${#i386_emulator[@]} -eq 0 ] || wrapper=(-- "${i386_emulator[@]}")

mine="$work/my report.json"
status=0
"$tree/scripts/known-answers" --filter hellomalloc/plain --json "$mine" "${wrapper[@]}" \
    >"$work/out" 2>&1 || status=$?
expect_eq "status with --json FILE" "$status" 0
expect_eq "results line with --json FILE" "$(grep '^results:' "$work/out")" "results: $mine"
grep -q '"hellomalloc/plain"' "$mine" 2>/dev/null || fail "no report in $mine: $(cat "$work/out")"
[ ! -e "$tree/build/default/known-answers.json" ] || fail "the build's own report was written too"

# An earlier report in the build's own file is not named after a refusal.
echo '{}' >"$tree/build/default/known-answers.json"
status=0
"$tree/scripts/known-answers" --filter nothing-like-this "${wrapper[@]}" >"$work/out" 2>&1 ||
    status=$?
expect_eq "status of a refused run" "$status" 2
! grep '^results:' "$work/out" || fail "a refused run named a report"
finish
