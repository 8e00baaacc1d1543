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

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures expectation(s) failed"
        exit 1
    fi
    echo "all expectations met"
}
