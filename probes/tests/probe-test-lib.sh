# Shared helpers for the probe test scripts (sourced, not run).
# The expectation helpers (fail, expect_eq, skip_without, finish, $work) come from
# testing/expect.sh.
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
               "PROBE_COUNTS=$work/counts")
}

# run_probe PROGRAM [ARG...]: runs the program with $work/stdin on standard
# input (empty unless a test wrote it), capturing standard output and error
# in $work/stdout and $work/stderr and the exit status in $status. The
# variables in the array $probe_env are put in its environment;
# $probe_stdout, when set, is where its standard output goes instead
# ("closed" closes descriptor 1). With $probe_under_qemu set, the program
# runs under qemu-i386, and in a cross build under its emulator (a
# qemu-user one); the variables then go to the emulated program only, not to
# the emulator. With $probe_host_tool set, the command is a host tool that
# runs the i386 program itself, and gets the variables as it is.
probe_env=()
run_probe() {
    touch "$work/stdin"
    local -a launcher=(env)
    if [ -n "${probe_under_qemu:-}" ] ||
           { [ ${#i386_emulator[@]} -ne 0 ] && [ -z "${probe_host_tool:-}" ]; }; then
        if [ -n "${probe_under_qemu:-}" ]; then
            launcher=(qemu-i386)
        else
            launcher=("${i386_emulator[@]}")
        fi
        for word in "${probe_env[@]}"; do launcher+=(-E "$word"); done
    else
        launcher+=("${probe_env[@]}")
    fi
    status=0
    case "${probe_stdout:-}" in
        "") "${launcher[@]}" "$@" <"$work/stdin" >"$work/stdout" 2>"$work/stderr" || status=$? ;;
        closed) : >"$work/stdout"
                "${launcher[@]}" "$@" <"$work/stdin" >&- 2>"$work/stderr" || status=$? ;;
        *) : >"$work/stdout"
           "${launcher[@]}" "$@" <"$work/stdin" >"$probe_stdout" 2>"$work/stderr" || status=$? ;;
    esac
}

# count NAME: one figure from the call counter's report of the last run.
count() {
    local value
    value=$(awk -v name="$1" '$1 == name { print $2 }' "$work/counts")
    echo "${value:-missing}"
}
