#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere (nothing in it may name the prefix it was installed to), and
# builds the installed example callers from there as a user would:
# - with pkg-config, table_caller.c against jumpgate.pc and layer_caller.c
#   against jumpgate-caller.pc, found at run time through a run path;
# - as a CMake project with find_package(jumpgate).
# Every caller is then run, natively and under qemu-i386, and must report
# its landings as expected. The READMEs' marked blocks for installed callers
# run as printed, the prefix aside.
# usage: installed-callers.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source "$1/testing/expect.sh"
build=$2

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install failed"; finish; }
mv "$work/installed" "$work/moved"
prefix=$work/moved
example=$prefix/share/doc/jumpgate-suite/example

run_caller() {  # what program: natively, and under qemu-i386 where it is
    local output status wrapper
    for wrapper in "" ${qemu:+"$qemu"}; do
        output=$(${wrapper:-i386_run} "$2" 2>&1)
        status=$?
        expect_eq "$1${wrapper:+ under $wrapper}: status (output: $output)" "$status" 0
    done
}
qemu=$(command -v qemu-i386)

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name jumpgate.pc)")
libdir=$(pkg-config --variable=libdir jumpgate)
expect_eq "libjumpgate.so in the moved tree" "$(test -f "$libdir/libjumpgate.so" && echo yes)" yes
# shellcheck disable=SC2046  # pkg-config's output is meant to be split
if gcc -m32 -Wall -Wextra -Werror -o "$work/table_caller" "$example/table_caller.c" \
       $(pkg-config --cflags --libs jumpgate) -Wl,-rpath,"$libdir" 2>"$work/cc.log"; then
    run_caller "pkg-config table_caller" "$work/table_caller"
else
    cat "$work/cc.log"; fail "pkg-config build of table_caller.c"
fi
# shellcheck disable=SC2046
if gcc -m32 -Wall -Wextra -Werror -o "$work/layer_caller" "$example/layer_caller.c" \
       $(pkg-config --cflags --libs jumpgate-caller) -Wl,-rpath,"$libdir" 2>"$work/cc.log"; then
    run_caller "pkg-config layer_caller" "$work/layer_caller"
else
    cat "$work/cc.log"; fail "pkg-config build of layer_caller.c"
fi
unset PKG_CONFIG_PATH

if cmake -S "$example" -B "$work/cmake build" -DCMAKE_C_FLAGS="-m32 -Wall -Werror" \
         -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/cmake build" >>"$work/cmake.log" 2>&1; then
    run_caller "find_package table_caller" "$work/cmake build/table_caller"
    run_caller "find_package layer_caller" "$work/cmake build/layer_caller"
else
    cat "$work/cmake.log"; fail "find_package build of the example"
fi

# The READMEs' blocks for installed callers, as printed but for the prefix.
marking='<!-- not tested: as printed but for the prefix, by the test jumpgate/installed-callers -->'
blocks=0
for readme in "$1/jumpgate/README.md" "$1/jumpgate/example/README.md"; do
    while IFS= read -r -d '' block; do
        blocks=$((blocks + 1))
        mkdir -p "$work/readme $blocks"
        if ! (cd "$work/readme $blocks" && bash -euo pipefail -c "${block//\/opt\/jumpgate/$prefix}") \
               >"$work/readme.log" 2>&1; then
            cat "$work/readme.log"
            fail "block $blocks of ${readme#"$1"/} failed: $block"
        fi
    done < <(awk -v marking="$marking" '
        $0 == marking { armed = 1; next }
        armed && /^```sh$/ { inside = 1; armed = 0; next }
        inside && /^```$/ { inside = 0; printf "%c", 0; next }
        inside { print }' "$readme")
done
expect_eq "README blocks for installed callers" "$blocks" 4

# A 64-bit project must be told that the package does not fit it.
mkdir -p "$work/wide"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(wide C)\nfind_package(jumpgate REQUIRED)\n' \
    >"$work/wide/CMakeLists.txt"
if cmake -S "$work/wide" -B "$work/wide/build" -DCMAKE_C_FLAGS=-m64 \
         -DCMAKE_PREFIX_PATH="$prefix" >"$work/wide.log" 2>&1; then
    fail "find_package(jumpgate) accepted a 64-bit project"
fi
grep -q "32bit" "$work/wide.log" || { cat "$work/wide.log"; fail "no word on the pointer size"; }
finish
