#!/usr/bin/env bash
# table-catches.sh RUNNER OUT VARIANT CASEFILE ROW [OPTION...]
# Runs the known-answer rows of CASEFILE natively (RUNNER with OPTION...)
# on a bin folder of its own: the programs and support files of OUT, with
# the faulty builds in VARIANT standing in for the real ones of the same
# name. Passes when the run fails and ROW is among its failing rows; prints
# the first failing row either way. ROW "none" is the control: a build with
# no change, which must pass every row.
set -u
runner=$1 out=$2 variant=$3 cases=$4 row=$5
shift 5
# shellcheck source=expect.sh
source "$(dirname "$0")/expect.sh"

bin=$work/bin
mkdir "$bin"
for file in "$out"/*; do ln -s "$file" "$bin/"; done
for file in "$variant"/*; do ln -sf "$file" "$bin/"; done

# In a cross build the rows run through the emulator, the heavy ones the
# filter picks as well: a row that is not run cannot show the fault.
wrapper=()
if [ ${#i386_emulator[@]} -ne 0 ]; then
    wrapper=(--heavy "$cases" -- "${i386_emulator[@]}")
else
    wrapper=("$cases")
fi
status=0
"$runner" --bin-dir "$bin" "$@" "${wrapper[@]}" >"$work/table" 2>&1 || status=$?
failing=$(awk '$2 == "FAIL" { print $1 }' "$work/table")
echo "first failing row: ${failing%%$'\n'*}"
if [ "$row" = none ]; then
    expect_eq "runner status" "$status" 0
    expect_eq "failing rows" "$failing" ""
else
    expect_eq "runner status" "$status" 1
    if ! grep -qxF "$row" <<<"$failing"; then
        fail "row $row did not fail"
    fi
fi
if [ "$failures" -ne 0 ]; then
    cat "$work/table"
fi
finish
