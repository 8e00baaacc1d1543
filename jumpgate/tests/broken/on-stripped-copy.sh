#!/bin/sh
# usage: on-stripped-copy.sh STRIP LIBRARY COMMAND [ARG...]
# Runs COMMAND with every argument @STRIPPED@ replaced by a copy of LIBRARY
# without its full symbol table (as a packaged build ships it), under the
# same file name, in a temporary folder of its own.
strip=$1 library=$2
shift 2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
"$strip" -o "$dir/libjumpgate.so" "$library" || exit 1
n=$#
while [ "$n" -gt 0 ]; do
  arg=$1
  shift
  [ "$arg" = @STRIPPED@ ] && arg=$dir/libjumpgate.so
  set -- "$@" "$arg"
  n=$((n - 1))
done
"$@"
