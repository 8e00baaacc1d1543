#!/usr/bin/env bash
# arm64-runner.sh SOURCE_DIR VERSION BIN_DIR CASEFILE...
# What a user on an arm64 host does: the host tools cross-built for arm64
# (GoogleTest from its Debian source), the runner's unit tests run under
# qemu-aarch64, then the arm64 runner, itself under qemu-aarch64, runs the
# known-answer table with qemu-i386 as its wrapper. Heavy rows are skipped
# there as in every wrapper run; no row may fail or be unresolved.
set -u
source_dir=$1 version=$2 bin_dir=$3
shift 3
source "$source_dir/testing/expect.sh"

skip_without aarch64-linux-gnu-g++
skip_without qemu-aarch64
skip_without qemu-i386
sysroot=/usr/aarch64-linux-gnu

cat >"$work/aarch64.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L $sysroot)
set(CMAKE_FIND_ROOT_PATH $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
# The header-only JSON library from the build machine, without the rest of
# its /usr/include.
mkdir "$work/json-include"
ln -s /usr/include/nlohmann "$work/json-include/nlohmann"

build="$work/arm64 build"
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
if ! cmake -S "$source_dir/host-tools" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$work/aarch64.cmake" -DSUITE_VERSION="$version" \
        -DJSON_INCLUDE_DIR="$work/json-include" >"$work/configure.log" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1; then
    cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -40
    fail "the host tools do not cross-build for arm64"
    finish
fi
runner=$build/tools/known-answers
expect_eq "the runner's machine" "$(readelf -h "$runner" | awk '/Machine:/ { print $2 }')" AArch64

# qemu-user 7.2 sometimes deadlocks a child forked from a threaded guest
# (seen here: a keeper, right after the fork, stopped for good in a futex
# with both of qemu's threads). A run that hangs is ended and run once
# more; a second hang, or any failure, fails the test.
status=0
ctest --test-dir "$build" -R "^known_answers_test/" -j "$jobs" --output-on-failure \
    --timeout 300 --repeat after-timeout:2 >"$work/unit.log" 2>&1 || status=$?
expect_eq "unit tests under qemu-aarch64: status" "$status" 0
[ "$status" -eq 0 ] || tail -60 "$work/unit.log"

for attempt in 1 2; do
    status=0
    timeout -k 10 600 qemu-aarch64 -L "$sysroot" "$runner" --bin-dir "$bin_dir" "$@" -- qemu-i386 \
        >"$work/table.log" 2>&1 || status=$?
    [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || break
    echo "the table run hung under qemu-aarch64 (attempt $attempt of 2)"
done
expect_eq "the table under qemu-i386, from the arm64 runner: status" "$status" 0
if grep -E ' (FAIL|UNRESOLVED) ' "$work/table.log" || [ "$status" -ne 0 ]; then
    cat "$work/table.log"
fi
finish
