#!/bin/bash
# usage: expect-rejection.sh [--truncate BYTES] [--only-group GROUP] CHECKER LIBRARY
#                            EXPECTED_LINE_START
# Passes when the checker fails the library (status 1) and one of its
# lines starts with EXPECTED_LINE_START, a shell pattern (a `*` stands for
# what differs from build to build, such as an offset). The library is
# checked as a copy (cut to BYTES first, if asked) in a fresh folder of the
# test's own. With --only-group, every FAIL line must be of that group.
# shellcheck source=../../../testing/expect.sh
source "$(dirname "$0")/../../../testing/expect.sh"
# shellcheck source=checker-run.sh
source "$(dirname "$0")/checker-run.sh"
truncate_to='' only_group=''
if [ "$1" = --truncate ]; then
    truncate_to=$2
    shift 2
fi
if [ "$1" = --only-group ]; then
    only_group=$2
    shift 2
fi
checker=$1 library=$2 expected=$3
copy="$work/libjumpgate.so"
cp "$library" "$copy"
[ -n "$truncate_to" ] && truncate -s "$truncate_to" "$copy"

run_checker "$checker" "$copy" --cases 20000 --max-failures 1000000 --case-time-limit 1
echo "first: $(first_fail_line)"
# Through an emulator the case that shows the fault may be one the checker
# reports as not run (no ptrace there); the test is then skipped, not passed.
if [ ${#i386_emulator[@]} -ne 0 ]; then
    while IFS= read -r line; do
        subject=${line#NOT RUN }
        subject=${subject%%:*}
        if [[ ${expected#FAIL } == "$subject"[/:\ ]* ]]; then
            echo "skipped under ${i386_emulator[*]}: the failure is in a case not run there: $line"
            exit 77
        fi
    done < <(printf '%s\n' "$out" | grep '^NOT RUN ')
fi
printf '%s\n' "$out" | tail -n 8
expect_eq "exit status" "$status" 1
found=
while IFS= read -r line; do
    # shellcheck disable=SC2053 # the expected text is a pattern
    if [[ $line == $expected* ]]; then
        found=yes
        break
    fi
done <<<"$out"
[ -n "$found" ] || fail "no line starts with: $expected"
if [ -n "$only_group" ]; then
    others=$(printf '%s\n' "$out" | grep '^FAIL ' | grep -v "^FAIL ${only_group}[/:]")
    [ -z "$others" ] || fail "FAIL lines outside the $only_group group: $others"
fi
finish
