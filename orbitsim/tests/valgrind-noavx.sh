#!/usr/bin/env bash
# valgrind-noavx.sh RUNNER ORBITSIM_NOAVX ORBITSIM_BITS_NOAVX CASEFILE ROW...
# Runs each known-answer row ROW of CASEFILE with the builds without AVX
# (the same sources; valgrind's i386 front end decodes no AVX) standing in
# for orbitsim and orbitsim-bits, under memcheck, which must find no error:
# ROW and every other row whose name holds it (the runner's filter matches
# a part of the name) must run and pass.
set -u
runner=$1 program=$2 bits_program=$3 cases=$4
shift 4
source "$(dirname "$0")/../../testing/expect.sh"

skip_without valgrind
bin=$work/bin
mkdir "$bin"
ln -s "$program" "$bin/orbitsim"
ln -s "$bits_program" "$bin/orbitsim-bits"
# These builds need no AVX: the runner then probes no AVX for their rows.
echo avx >"$bin/built-without"
for row in "$@"; do
    status=0
    "$runner" --bin-dir "$bin" --filter "$row" --strict "$cases" \
        -- valgrind -q --tool=memcheck --error-exitcode=99 >"$work/table" 2>&1 || status=$?
    expect_eq "$row: runner status" "$status" 0
    if ! awk -v row="$row" '$1 == row && $2 == "PASS" { found = 1 } END { exit !found }' \
            "$work/table"; then
        fail "$row did not pass: $(cat "$work/table")"
    fi
done
finish
