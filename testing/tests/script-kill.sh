#!/usr/bin/env bash
# A script stopped mid-run takes down what it started and keeps its
# report: scripts/known-answers, stopped while a row runs by SIGTERM to the
# script alone (as a time limit does), by SIGINT to its process group (as
# Ctrl-C does) or by `timeout -s INT`, leaves neither the runner nor the
# row's program behind, and the runner's report is whole, with every row,
# and names the signal the script got. The row runs under a wrapper that
# records its process id and waits, so that the stop falls while the row
# is running. The script starts in a process group of its own, as a
# shell's job. Last, the script killed during its build step.
# usage: script-kill.sh SOURCE_DIR BUILD_DIR
source_dir=$1 build_dir=$2
source "$source_dir/testing/expect.sh"

scripts_tree "$source_dir" "$build_dir"
report=$tree/build/default/known-answers.json

gone() {  # pid: true once no process has it, within a few seconds
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# WAY SIGNAL STATUS: how the script is stopped, the signal the runner must
# record and the status the stopped script (or timeout) ends with.
for stop in "script TERM 143" "group INT 130" "timeout INT 124"; do
    read -r way signal expected_status <<<"$stop"
    what="SIG$signal to the $way"
    pid_file=$work/row-$way.pid
    before=()
    [ "$way" != timeout ] || before=(timeout -s INT 5)
    set -m
    # shellcheck disable=SC2016 # $$ is the row's shell's own
    "${before[@]}" "$tree/scripts/known-answers" --filter hellomalloc/plain \
        -- bash -c 'echo $$ >"$0"; exec sleep 60' "$pid_file" >"$work/out" 2>&1 &
    script=$!
    set +m
    for _ in $(seq 100); do
        [ -s "$pid_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$pid_file" ]; then
        fail "$what: the row never started: $(cat "$work/out")"
        kill -TERM "$script"
        wait "$script"
        continue
    fi
    row=$(cat "$pid_file")
    mapfile -t runners < <(pgrep -f -- "$tree/build/default/tools/known-answers")
    [ ${#runners[@]} -gt 0 ] || fail "$what: no runner while the row runs"
    case $way in
        script) kill -TERM "$script" ;;
        group) kill -INT -- "-$script" ;;
    esac
    status=0; wait "$script" || status=$?
    expect_eq "$what: status" "$status" "$expected_status"
    for pid in "$row" "${runners[@]}"; do
        ! kill -0 "$pid" 2>/dev/null || fail "$what: process $pid outlived the script: $(ps -o stat=,args= -p "$pid")"
    done
    kill -KILL "$row" "${runners[@]}" 2>/dev/null
    expect_eq "$what: the report's stopped_by, every row in it" \
        "$(jq -r '[.meta.stopped_by, (.cases | length) == .meta.table_rows] | @tsv' "$report")" \
        "SIG$signal	true"
    rm -f "$report"
done

# Killed during its build step (SIGTERM to the script alone): the build
# ends with it, and the clone's lock is free for the next run. A stand-in
# for cmake, first in PATH, records its pid and waits, so that the kill
# falls while it builds.
mkdir "$work/fake-bin"
cat >"$work/fake-bin/cmake" <<'FAKE'
#!/bin/sh
echo $$ >"$BUILD_PID_FILE"
exec sleep 60
FAKE
chmod +x "$work/fake-bin/cmake"
BUILD_PID_FILE=$work/build.pid PATH=$work/fake-bin:$PATH SUITE_PREBUILT=0 \
    "$tree/scripts/known-answers" --filter hellomalloc/plain >"$work/out" 2>&1 &
script=$!
for _ in $(seq 100); do
    [ -s "$work/build.pid" ] && break
    sleep 0.1
done
build=$(cat "$work/build.pid" 2>/dev/null)
[ -n "$build" ] || fail "the build step never started: $(cat "$work/out")"
kill -TERM "$script"
wait "$script"
if [ -n "$build" ]; then
    gone "$build" || fail "the build $build outlived the script killed during it"
    kill -KILL "$build" 2>/dev/null
fi
exec {lock}>>"$tree/build/.suite.lock"
flock -n "$lock" || fail "the script killed during its build left the suite's lock held"
finish
