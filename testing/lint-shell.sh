#!/usr/bin/env bash
# lint-shell.sh ROOT: shellcheck, with the tree's .shellcheckrc, on every
# shell script under ROOT (a file named *.sh, or whose first line starts a
# POSIX shell or bash), build folders and the repository's own excepted.
# Passes when there is at least one script and shellcheck finds nothing.
set -u
root=$1
# shellcheck source=expect.sh
source "$(dirname "$0")/expect.sh"

command -v shellcheck >/dev/null || { fail "shellcheck is not installed (scripts/install-deps test)"; finish; }

scripts=()
while IFS= read -r -d '' file; do
    case $file in
        *.sh) scripts+=("$file") ;;
        *) IFS= read -r first <"$file" 2>/dev/null || continue
           [[ $first =~ ^\#!.*[/\ ](ba)?sh$ ]] && scripts+=("$file") ;;
    esac
done < <(find "$root" \( -path "$root/build" -o -name .git \) -prune -o -type f -print0)

# The listing itself must work: these are shell scripts of the tree.
for known in scripts/known-answers testing/expect.sh; do
    [[ " ${scripts[*]} " == *" $root/$known "* ]] || fail "$known was not taken for a shell script"
done
echo "${#scripts[@]} shell scripts"
if ! (cd "$root" && shellcheck "${scripts[@]}") >"$work/findings"; then
    fail "shellcheck reports $(grep -c "^In " "$work/findings") finding(s):"
    cat "$work/findings"
fi
finish
