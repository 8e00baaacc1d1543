#!/usr/bin/env bash
# lint-format.sh ROOT: clang-format, with the tree's .clang-format, over every
# C and C++ source and header under ROOT, build folders and the
# repository's own excepted. Passes when there is at least one source and
# none would change. The tree is formatted with the clang-format major
# version named here; another version may lay some lines out otherwise, so
# the test is skipped (status 77) under one.
set -u
root=$1
formatted_with=14
# shellcheck source=expect.sh
source "$(dirname "$0")/expect.sh"

command -v clang-format >/dev/null || { fail "clang-format is not installed (scripts/install-deps test)"; finish; }
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != "$formatted_with" ]; then
    echo "clang-format $version is not $formatted_with, the version the tree is formatted with"
    exit 77
fi

sources=()
while IFS= read -r -d '' file; do
    sources+=("$file")
done < <(find "$root" \( -path "$root/build" -o -name .git \) -prune -o \
    -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0)
[ ${#sources[@]} -gt 0 ] || fail "no C or C++ source under $root"
echo "${#sources[@]} C and C++ sources"
if ! (cd "$root" && clang-format --dry-run --Werror "${sources[@]}") >"$work/findings" 2>&1; then
    fail "clang-format would change $(grep -c ': error: ' "$work/findings") place(s):"
    head -n 200 "$work/findings"
fi
finish
