#!/bin/bash
# usage: corruptions.sh CHECKER LIBRARY SEED COUNT code|headers
# COUNT copies of the library, each with one to six bytes set to values
# drawn from SEED, and the checker run on each; no run may crash the
# checker, hang or leave a process behind.
#   code:    the bytes lie in the code section (stubs, fill, padding, main),
#            where every byte is either run or checked by the image rules:
#            each copy must fail (status 1) or end with cases cleanly not
#            run (status 3), never pass; but for the int3 (cc) padding
#            after an exit or a jump, which is never run and which no rule
#            reads: a copy changed only there may pass.
#   headers: the bytes lie in the ELF header, the program headers and the
#            dynamic section, which the loader reads; some such bytes mean
#            nothing (padding, the null symbol), so a pass is allowed there.
# shellcheck source=../../../testing/expect.sh
source "$(dirname "$0")/../../../testing/expect.sh"
# shellcheck source=checker-run.sh
source "$(dirname "$0")/checker-run.sh"
checker=$1 library=$2 seed=$3 count=$4 where=$5

# the byte ranges to draw from: "start end" pairs
ranges=()
while read -r _ name _ _ offset size _; do
    case $where:$name in
    code:.text|headers:.dynamic) ranges+=("$((0x$offset)) $((0x$offset + 0x$size))") ;;
    esac
done < <(readelf -SW "$library" | sed 's/^ *\[ *[0-9]*\]/[]/')
if [ "$where" = headers ]; then
    phoff=$(readelf -hW "$library" | awk '/Start of program headers/ { print $5 }')
    phnum=$(readelf -hW "$library" | awk '/Number of program headers/ { print $5 }')
    ranges+=("0 52" "$phoff $((phoff + 32 * phnum))")
fi
[ "${#ranges[@]}" -gt 0 ] || { echo "cannot find the $where bytes of $library"; exit 1; }

state=$seed
draw() {  # draw N: a number below N into $drawn
    state=$(( (state * 1103515245 + 12345) % 2147483648 ))
    drawn=$(( (state / 65536) % $1 ))
}

for i in $(seq 1 "$count"); do
    copy="$work/libjumpgate.so"
    cp "$library" "$copy"
    draw 6; bytes=$((drawn + 1))
    edits=
    padding_only=1
    for _ in $(seq 1 "$bytes"); do
        draw "${#ranges[@]}"; read -r lo hi <<<"${ranges[$drawn]}"
        draw $((hi - lo)); at=$((lo + drawn))
        [ "$(od -An -tx1 -j "$at" -N1 "$library" | tr -d ' ')" = cc ] || padding_only=0
        draw 256; value=$drawn
        printf '%b' "\\0$(printf %03o "$value")" |
            dd of="$copy" bs=1 seek="$at" conv=notrunc status=none
        edits="$edits $(printf '%#x=%02x' "$at" "$value")"
    done
    if cmp -s "$library" "$copy"; then
        echo "corruption $i:$edits changed nothing; skipped"
        continue
    fi
    run_checker "$checker" "$copy" --cases 2000 --case-time-limit 1
    allowed="1|3"
    [ "$where" = headers ] || [ "$padding_only" = 1 ] && allowed="0|1|3"
    case $status in
    0|1|3) echo "corruption $i:$edits -> status $status, $(printf '%s\n' "$out" | tail -n 1); $(first_fail_line)" ;;
    esac
    case "|$allowed|" in
    *"|$status|"*) ;;
    *) fail "corruption $i:$edits: status $status; output: $(printf '%s\n' "$out" | tail -n 12)" ;;
    esac
done
finish
