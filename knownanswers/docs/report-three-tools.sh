#!/usr/bin/env bash
# Runs the whole table natively, under qemu-i386 and under memcheck, each
# tool with the native times beside it (memcheck on the compat build, as it
# has no AVX), and writes the three reports and the page of them.
#
# usage: knownanswers/docs/report-three-tools.sh [FOLDER]
#   FOLDER  gets native.json, qemu-i386.json, memcheck.json and report.html
#           (default: build/report)
# A table that fails rows is reported as it is; a run that cannot be made
# at all (status 2 or a signal) stops the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build/report}
mkdir -p "$out"

run() {  # PRESET NAME RUNNER-ARG...
    local preset=$1 name=$2 status=0
    shift 2
    "$root/scripts/known-answers" --preset "$preset" "$@" || status=$?
    if [ "$status" -gt 1 ]; then
        echo "report-three-tools: the $name run ended with status $status" >&2
        exit "$status"
    fi
    cp "$root/build/$preset/known-answers.json" "$out/$name.json"
}

run default native
run default qemu-i386 --compare-native --repeat 3 -- qemu-i386
run compat memcheck --compare-native --repeat 3 -- \
    valgrind -q --error-exitcode=99 --soname-synonyms=somalloc=nouserintercepts
"$root/build/default/tools/known-answers" report "$out/native.json" "$out/qemu-i386.json" \
    "$out/memcheck.json" --html "$out/report.html" --text
echo "page: $out/report.html"
