# shellcheck shell=bash
# Shared helpers for the probe test scripts (sourced, not run).
# The expectation helpers (fail, expect_eq, skip_without, finish, $work) come from
# testing/expect.sh.
# shellcheck source=../../testing/expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../testing/expect.sh"

expect_empty_file() {  # what file
    if [ -s "$2" ]; then
        fail "$1 is not empty: $(head -c 200 "$2" | od -c | head -5)"
    fi
}

# counter_env COUNTER: sets $probe_env to the variables that preload the
# call counter COUNTER with its report going to $work/counts. The library
# is named bare and found on LD_LIBRARY_PATH, since LD_PRELOAD splits its
# value at blanks and a path with spaces cannot stand in it.
counter_env() {
    probe_env=("LD_PRELOAD=$(basename "$1")" "LD_LIBRARY_PATH=$(dirname "$1")"
               "CALLCOUNT_REPORT=$work/counts")
}

# run_probe PROGRAM [ARG...]: runs the program with $work/stdin on standard
# input (empty unless a test wrote it), capturing standard output and error
# in $work/stdout and $work/stderr and the exit status in $status. The
# variables in the array $probe_env are put in its environment;
# $probe_stdout, when set, is where its standard output goes instead
# ("closed" closes descriptor 1). The program starts as i386_run_env
# starts it: in a cross build under its emulator (a qemu-user one), with
# the variables going to the emulated program only, not to the emulator.
# With $probe_under_qemu set, that emulator is qemu-i386 in any build. With
# $probe_host_tool set, the command is a host tool that runs the i386
# program itself, started with no emulator and the variables as they are.
probe_env=()
# shellcheck disable=SC2034 # $status is for the script that sourced this
run_probe() {
    touch "$work/stdin"
    # i386_run_env sees these in place of the build's own emulator.
    if [ -n "${probe_under_qemu:-}" ]; then
        local -a i386_emulator=(qemu-i386)
    elif [ -n "${probe_host_tool:-}" ]; then
        local -a i386_emulator=()
    fi
    local -a launcher=(i386_run_env "${probe_env[@]}" --)
    status=0
    case "${probe_stdout:-}" in
        "") "${launcher[@]}" "$@" <"$work/stdin" >"$work/stdout" 2>"$work/stderr" || status=$? ;;
        closed) : >"$work/stdout"
                "${launcher[@]}" "$@" <"$work/stdin" >&- 2>"$work/stderr" || status=$? ;;
        *) : >"$work/stdout"
           "${launcher[@]}" "$@" <"$work/stdin" >"$probe_stdout" 2>"$work/stderr" || status=$? ;;
    esac
}

# count NAME: one figure from the call counter's report of the last run
# (its line: "callcount: getuid=N malloc=SIZE:N,... free=N puts=N
# puts_result=R sqrt=N"); NAME is a field of the line, or malloc32 and
# malloc_other, the requests of 32 bytes and of any other size.
count() {
    local value
    value=$(awk -v name="$1" '{
        for (i = 2; i <= NF; i++) {
            split($i, field, "=")
            if (field[1] == name) found = field[2]
            if (field[1] != "malloc") continue
            mine = 0; other = 0
            n = split(field[2], sizes, ",")
            for (k = 1; k <= n; k++) {
                if (sizes[k] == "none") continue
                split(sizes[k], pair, ":")
                if (pair[1] == "32") mine += pair[2]; else other += pair[2]
            }
            if (name == "malloc32") found = mine
            if (name == "malloc_other") found = other
        }
    } END { if (found != "") print found }' "$work/counts" 2>/dev/null)
    echo "${value:-missing}"
}
