# shellcheck shell=bash
# Expectation helpers for the shell-level tests (sourced, not run).
# Every failed expectation is printed and counted; finish() turns the count
# into the test's exit status. $work is a scratch folder removed at exit.
set -u
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

expect_eq() {  # what actual expected
    if [ "$2" != "$3" ]; then
        fail "$1: got '$2', expected '$3'"
    fi
}

# link_build BUILD_DIR DIR: makes DIR with a link to each entry of the
# build folder BUILD_DIR but the table's results, so that a script run on
# DIR uses that build as it is and what it writes stays in DIR.
link_build() {
    mkdir "$2"
    local entry
    for entry in "$1"/*; do
        [ "${entry##*/}" = known-answers.json ] || ln -s "$entry" "$2/"
    done
}

# scripts_tree SOURCE_DIR BUILD_DIR: sets $tree to a scratch clone of the
# scripts (SOURCE_DIR's scripts/ and host-tools/known-answers/) whose default
# build is BUILD_DIR, linked in and used as it is, with no lock of the suite held,
# for the tests of the scripts themselves.
scripts_tree() {
    tree=$work/tree
    mkdir -p "$tree/build"
    mkdir -p "$tree/host-tools"
    cp -a "$1/scripts" "$tree/"
    cp -a "$1/host-tools/known-answers" "$tree/host-tools/"
    link_build "$2" "$tree/build/default"
    unset SUITE_LOCK_HELD
    export SUITE_PREBUILT=1
}

# skip_without TOOL: ends the test as skipped (status 77) when TOOL is not
# installed.
skip_without() {
    if ! command -v "$1" >/dev/null; then
        echo "skipped: $1 is not installed"
        exit 77
    fi
}

# A cross build names its emulator in I386_EMULATOR (its words, one a
# line; unset in a native build): its host may not run i386 code itself, so
# every i386 program a test starts goes through i386_run.
i386_emulator=()
if [ -n "${I386_EMULATOR:-}" ]; then
    mapfile -t i386_emulator <<<"$I386_EMULATOR"
fi

i386_run() {  # program [arg...]
    "${i386_emulator[@]}" "$@"
}

# i386_run_env NAME=VALUE... -- PROGRAM [ARG...]: as i386_run, with the
# variables in the program's environment only; the emulator (qemu-user)
# takes them as -E options, so that they do not reach the emulator itself.
i386_run_env() {
    local -a command=(env)
    if [ ${#i386_emulator[@]} -ne 0 ]; then
        command=("${i386_emulator[@]}")
    fi
    while [ "$1" != -- ]; do
        if [ ${#i386_emulator[@]} -ne 0 ]; then
            command+=(-E "$1")
        else
            command+=("$1")
        fi
        shift
    done
    shift
    "${command[@]}" "$@"
}

# skip_under_emulator REASON: ends the test as skipped (status 77) in a
# cross build, for a test that cannot mean anything through the emulator.
skip_under_emulator() {
    if [ ${#i386_emulator[@]} -ne 0 ]; then
        echo "skipped under ${i386_emulator[*]}: $*"
        exit 77
    fi
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures expectation(s) failed"
        exit 1
    fi
    echo "all expectations met"
}
