#!/usr/bin/env bash
# callcount-under-tools.sh OUT GETUIDLOOP5 TOOL
# The table's preload (OUT/libcallcount.so, with its host twin in
# OUT/host-preload), set up as the table's rows set it up, counts the
# program's own calls exactly under TOOL as natively: the short getuid loop
# (6 calls, what the heavy rows cannot show under a tool) and hellomalloc.
# Nothing else may appear on standard error: no loader message from the
# tool's own start. TOOL: native, qemu-i386 or memcheck.
set -u
out=$1 short_loop=$2 tool=$3
# shellcheck source=probe-test-lib.sh
source "$(dirname "$0")/probe-test-lib.sh"

case "$tool" in
    native) launcher=() ;;
    qemu-i386) skip_without qemu-i386; launcher=(qemu-i386); probe_host_tool=1 ;;
    memcheck) skip_under_emulator "memcheck runs i386 code on the host itself"
              skip_without valgrind
              launcher=(valgrind -q --error-exitcode=99 --soname-synonyms=somalloc=nouserintercepts) ;;
    *) echo "unknown tool $tool"; exit 2 ;;
esac
probe_env=(LD_PRELOAD=libcallcount.so "LD_LIBRARY_PATH=$out:$out/host-preload")

run_probe "${launcher[@]}" "$short_loop"
expect_eq "getuid loop: status" "$status" 0
expect_empty_file "getuid loop: standard output" "$work/stdout"
expect_eq "getuid loop: standard error" "$(cat "$work/stderr")" \
    "callcount: getuid=6 malloc=none free=0"

run_probe "${launcher[@]}" "$out/hellomalloc"
expect_eq "hellomalloc: status" "$status" 14
expect_eq "hellomalloc: standard output" "$(cat "$work/stdout")" "hello, world!"
expect_eq "hellomalloc: standard error" "$(cat "$work/stderr")" \
    "callcount: getuid=0 malloc=32:1 free=0"
finish
