#!/bin/sh
# usage: expect-rejection.sh CHECKER LIBRARY EXPECTED_LINE_START
# Passes when the checker fails the library (status 1) and one of its
# failure lines starts with EXPECTED_LINE_START.
checker=$1 library=$2 expected=$3
out=$("$checker" --cases 20000 "$library")
status=$?
printf '%s\n' "$out" | tail -n 12
if [ "$status" -ne 1 ]; then
  echo "expected the checker to reject $library with status 1, got $status"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -qF -- "$expected"; then
  echo "no failure line starts with: $expected"
  exit 1
fi
