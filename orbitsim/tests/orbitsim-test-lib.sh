# Shared helpers for the orbitsim test scripts (sourced, not run).
# The expectation helpers (fail, expect_eq, skip_without, finish, $work) come from
# testing/expect.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../../testing/expect.sh"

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
