#!/bin/bash
# usage: named-file-is-loaded.sh CHECKER GOOD_LIBRARY FAULTY_LIBRARY
# A faulty copy named by a bare file name in the current folder, with the
# good library's folder on the search path: the faulty file is the one
# checked, by the image rules and at run time alike, so the run fails.
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"
checker=$1 good=$2 faulty=$3
mkdir "$work/faulty"
cp "$faulty" "$work/faulty/libjumpgate.so"
out=$(cd "$work/faulty" && LD_LIBRARY_PATH=$(dirname "$good") i386_run "$checker" --cases 2000 libjumpgate.so)
status=$?
printf '%s\n' "$out" | tail -n 10
expect_eq "exit status" "$status" 1
printf '%s\n' "$out" | grep -q '^FAIL edge/' || fail "the run-time groups checked another file than the one named"
finish
