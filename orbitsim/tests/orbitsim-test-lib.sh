# Shared helpers for the orbitsim test scripts (sourced, not run).
# Every failed expectation is printed and counted; finish() turns the count
# into the test's exit status.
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

# expected_stdout CASEFILE NAME: the standard output that the known-answer
# case NAME expects, its escapes (only \n occurs in these rows) decoded.
expected_stdout() {
    local text
    text=$(awk -v name="$2" '
        $1 == "case" { inside = ($2 == name) }
        inside && $1 == "stdout" { sub(/^stdout "/, ""); sub(/"$/, ""); printf "%s", $0 }
    ' "$1")
    if [ -z "$text" ]; then
        echo "no case $2 in $1" >&2
        exit 2
    fi
    printf '%b' "$text"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures expectation(s) failed"
        exit 1
    fi
    echo "all expectations met"
}
