#!/usr/bin/env bash
# Runs one marked shell block of a Markdown file (see doc-blocks.sh) as
# printed, in a scratch copy of the sources whose build folders are links
# to builds made already, so that nothing is built from scratch and
# nothing is written into the real tree.
#
# usage: run-doc-block.sh SOURCE_DIR FILE NAME PRESET=BUILD_DIR...
# FILE is relative to SOURCE_DIR. Commands run from the copy's root with
# SUITE_PREBUILT=1 (the scripts use the linked builds as they are) and, for
# transcripts, build/default/out on PATH.
set -euo pipefail
source_dir=$1 file=$2 name=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=expect.sh
source "$here/expect.sh"

block=$("$here/doc-blocks.sh" show "$source_dir/$file" "$name")

tree=$work/tree
mkdir -p "$tree/build"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
  case ${entry##*/} in build | .git) continue ;; esac
  [ -e "$entry" ] && cp -a "$entry" "$tree/"
done
# Each build folder's entries are linked one by one, so that what a block
# writes stays in the scratch copy.
for link in "$@"; do
  link_build "${link#*=}" "$tree/build/${link%%=*}"
done
cd "$tree"
export SUITE_PREBUILT=1

if [[ $block != '$ '* ]]; then
  printf '%s\n' "$block"
  bash -euo pipefail -c "$block" || fail "block '$name' of $file ended with status $?"
  finish
  exit
fi

# A transcript: every command's output must be what is printed below it.
export PATH=$tree/build/default/out:$PATH
typed="" expected="" first=1
run_command() {
  local actual
  actual=$(bash -c "$typed" 2>&1) || true
  printf '$ %s\n%s\n' "$typed" "$actual"
  expect_eq "output of '$typed'" "$actual" "$expected"
}
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    [ $first -eq 1 ] || run_command
    first=0 typed=${line#\$ } expected=""
  else
    expected+=${expected:+$'\n'}$line
  fi
done <<<"$block"
run_command
finish
