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

# skip_without TOOL: ends the test as skipped (status 77) when TOOL is not
# installed.
skip_without() {
    if ! command -v "$1" >/dev/null; then
        echo "skipped: $1 is not installed"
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
