#!/usr/bin/env bash
# code-check.sh ORBITSIM
# Checks the built program's machine code: `advance` and `energy` compute
# with scalar AVX double instructions only (no x87, whose wider registers
# round differently; no fused multiply-add; no vector or single-precision
# arithmetic), and the names the program documents are in its symbol table.
set -u
program=$1
source "$(dirname "$0")/orbitsim-test-lib.sh"

for name in bodies body_count central_mass time_step offset_momentum energy advance main; do
    if ! nm "$program" | grep -q " $name\$"; then
        fail "no symbol $name"
    fi
done

# mnemonics FUNCTION: one instruction mnemonic per line, as objdump shows them.
mnemonics() {
    objdump -d --no-show-raw-insn --disassemble="$1" "$program" |
        awk '/^ +[0-9a-f]+:\t/ { split($0, f, "\t"); split(f[2], m, " "); print m[1] }'
}

for function in advance energy; do
    mnemonics "$function" >"$work/$function"
    ops=$work/$function
    # Proof that the function was found and is the AVX build. No call leaves
    # it (checked below), so this is all the code its work runs.
    for needed in vsqrtsd vdivsd vmulsd vaddsd vsubsd; do
        grep -qx "$needed" "$ops" || fail "$function has no $needed"
    done
    fma=$(grep -E '^v?f(n)?m(add|sub)' "$ops" | sort -u | tr '\n' ' ')
    expect_eq "$function: fused multiply-add" "$fma" ""
    vector=$(grep -E '^v?(add|sub|mul|div|sqrt|min|max|hadd|hsub|addsub|dp|rcp|rsqrt)(p[sd]|ss)$' "$ops" |
        sort -u | tr '\n' ' ')
    expect_eq "$function: vector or single-precision arithmetic" "$vector" ""
    # Only the position-independent code's own thunk may be called.
    calls=$(objdump -d --no-show-raw-insn --disassemble="$function" "$program" |
        grep -E '\scall' | grep -vE '<__x86\.get_pc_thunk\.[a-z]+>' | sed 's/^ *//')
    expect_eq "$function: calls" "$calls" ""
    x87=$(grep -E '^f' "$ops" | sort | tr '\n' ' ')
    case "$function" in
        advance) expect_eq "advance: x87 instructions" "$x87" "" ;;
        # The i386 calling convention returns a double on the x87 stack; one
        # load of the finished double (exact, no arithmetic) hands it over.
        energy) expect_eq "energy: x87 instructions" "$x87" "fldl " ;;
    esac
done
finish
