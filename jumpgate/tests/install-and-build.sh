#!/bin/sh
# Installs the build tree into a temporary prefix and builds and runs a
# caller against the installed header and library, found with pkg-config.
# usage: install-and-build.sh BUILD_DIR CALLER_SOURCE
set -eu
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name jumpgate.pc)")
export PKG_CONFIG_PATH="$pcdir"
libdir=$(pkg-config --variable=libdir jumpgate)
test -f "$libdir/libjumpgate.so"
test -f "$(pkg-config --variable=includedir jumpgate)/jumpgate.h"
# shellcheck disable=SC2046
gcc -m32 -Wall -Wextra -o "$prefix/caller" "$source" \
  $(pkg-config --cflags --libs jumpgate) -Wl,-rpath,"$libdir"
"$prefix/caller"
