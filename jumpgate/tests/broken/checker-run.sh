# shellcheck shell=bash disable=SC2154 # $work and $i386_emulator: testing/expect.sh
# Runs the checker on a copy of a library in the test's own folder and
# checks what every run must give, whatever the library: an end within the
# time limit, a closing line, and no process left behind (every process
# the checker starts carries the library's path, in $work, on its command
# line). Sourced after testing/expect.sh.

# run_checker CHECKER LIBRARY_COPY [ARG...]: sets $out and $status. In a
# cross build the checker runs through the emulator.
run_checker() {
    local checker=$1 library=$2
    shift 2
    out=$(timeout -k 5 120 "${i386_emulator[@]}" "$checker" "$@" "$library" 2>&1)
    status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "the checker did not end within 120 s on $library"
    elif [ "$status" -gt 3 ]; then
        fail "the checker itself ended with status $status on $library"
    fi
    if ! printf '%s\n' "$out" | tail -n 1 | grep -qE '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ not run)?$'; then
        fail "no closing line for $library; the output ends: $(printf '%s\n' "$out" | tail -n 3)"
    fi
    expect_no_leftovers
}

# The processes whose command line names $work (read from /proc, so that
# no tool is needed), one "pid: command line" per line.
processes_naming_work() {
    local p args
    for p in /proc/[0-9]*; do
        mapfile -d '' args 2>/dev/null <"$p/cmdline" || continue
        case "${args[*]}" in
        *"$work"*) echo "${p#/proc/}: ${args[*]}" ;;
        esac
    done
}

expect_no_leftovers() {
    local left
    # give killed processes a moment to be reaped
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        left=$(processes_naming_work)
        [ -z "$left" ] && return
        sleep 0.2
    done
    fail "processes left behind: $left"
}

first_fail_line() {
    printf '%s\n' "$out" | grep -m 1 '^FAIL'
}
