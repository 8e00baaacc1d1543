#!/usr/bin/env bash
# The installed suite runs the build's table: the build installed into a
# prefix whose path holds a space, its runner, given neither a program
# folder nor a case file, reports the same rows in the same order with the
# same table_digest as the build's runner on the build's case files (so
# that merge takes a shard of either beside the other, and compare sees
# one table); and both reports name the suite's version and the commit the
# build was made from.
# usage: installed-table.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source "$1/testing/expect.sh"
source_dir=$1 build=$2 version=$3

prefix="$work/pre fix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; finish; }

mapfile -t cases <"$build/known-answers.list"
run() {  # what report runner [argument...]: the row hellomalloc/plain, which must pass
    local what=$1 report=$2
    shift 2
    "$@" --filter hellomalloc/plain --json "$report" >"$work/out" 2>&1 ||
        fail "$what: status $?: $(cat "$work/out")"
}
run "the installed runner" "$work/installed.json" "$prefix/bin/known-answers"
run "the build's runner" "$work/build.json" \
    "$build/tools/known-answers" --bin-dir "$build/out" "${cases[@]}"

what_ran() {  # report: the digest, then each row's number and name
    jq -r '.meta.table_digest, (.cases[] | "\(.row) \(.name)")' "$1"
}
[ "$(what_ran "$work/build.json" | wc -l)" -gt 2 ] || fail "no rows in the build's report"
expect_eq "the installed table's digest and rows" \
    "$(what_ran "$work/installed.json")" "$(what_ran "$work/build.json")"

version_and_commit() {  # report: the suite's version, its commit, the build's commit
    jq -r '"\(.meta.build.suite_version) \(.meta.commit) \(.meta.build.commit)"' "$1"
}
commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null) || commit=null
expect_eq "the installed runner's version and commit" "$(version_and_commit "$work/installed.json")" \
    "$version $commit $commit"
expect_eq "the build runner's version and commit" "$(version_and_commit "$work/build.json")" \
    "$version $commit $commit"

finish
