#!/usr/bin/env bash
# lint-cpp.sh SOURCE_DIR CHECKER_DATABASE_DIR HOST_DATABASE_DIR
# clang-tidy, with the tree's .clang-tidy, on the checker's sources (the
# files under jumpgate/check and i386-inspection in the i386 build's
# compile_commands.json) and on the host tools' sources (every file of the
# host build's, tests excepted), each compiled as its build compiles it.
# Passes when every file was read and nothing was found.
set -u
source_dir=$1 checker_db=$2 host_db=$3
# shellcheck source=expect.sh
source "$(dirname "$0")/expect.sh"

command -v clang-tidy >/dev/null || { fail "clang-tidy is not installed (scripts/install-deps test)"; finish; }

# sources DATABASE_DIR PATTERN: the files of the database whose path,
# below the source folder, matches the extended regular expression.
sources() {
    [ -f "$1/compile_commands.json" ] ||
        { fail "no $1/compile_commands.json: configure with a preset"; return; }
    sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" | sort -u |
        while IFS= read -r file; do
            [[ ${file#"$source_dir"/} =~ $2 ]] && printf '%s\0' "$file"
        done
}

mapfile -d '' checker < <(sources "$checker_db" '^(jumpgate/check|i386-inspection)/[^/]+\.cpp$')
mapfile -d '' host < <(sources "$host_db" '^[^/].*\.(c|cpp)$' | grep -zv '/tests/')
[ ${#checker[@]} -gt 0 ] || fail "no checker source in $checker_db"
[ ${#host[@]} -gt 0 ] || fail "no host source in $host_db"
echo "${#checker[@]} checker sources, ${#host[@]} host sources"

# lint DATABASE_DIR FILE...: one clang-tidy a file, four at a time.
lint() {
    local db=$1
    shift
    printf '%s\0' "$@" |
        xargs -0 -n 1 -P 4 clang-tidy --quiet -p "$db" --warnings-as-errors='*' \
            >>"$work/findings" 2>&1 || echo failed >"$work/status"
}
: >"$work/findings"
(cd "$source_dir" && lint "$checker_db" "${checker[@]}" && lint "$host_db" "${host[@]}")
if [ -e "$work/status" ] || grep -qE '(warning|error):' "$work/findings"; then
    fail "clang-tidy reports $(grep -cE '(warning|error):' "$work/findings") finding(s):"
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$work/findings"
fi
finish
