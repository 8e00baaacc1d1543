#!/usr/bin/env bash
# code-check.sh ORBITSIM
# Checks the built program's machine code: `advance` and `energy` compute
# with scalar AVX double instructions only (no x87, whose wider registers
# round differently; no fused multiply-add; no vector or single-precision
# arithmetic), the library's sqrt is called only where a negative argument
# must set errno, and the names the program documents are in its symbol
# table, with atoi and sqrt imported from the C library.
set -u
program=$1
# shellcheck source=../../testing/expect.sh
source "$(dirname "$0")/../../testing/expect.sh"

for name in bodies body_count central_mass time_step offset_momentum energy advance main; do
    if ! nm "$program" | grep -q " $name\$"; then
        fail "no symbol $name"
    fi
done
for name in atoi sqrt; do
    if ! nm -D --undefined-only "$program" | grep -qE " $name(@|\$)"; then
        fail "$name is not imported"
    fi
done

# split_paths FUNCTION: writes the function's instructions, one
# "mnemonic operands" per line, into $work/FUNCTION.normal (the path every
# run takes) and $work/FUNCTION.errno (the errno paths of sqrt), and one
# line per malformed errno path into $work/FUNCTION.bad.
#
# An errno path is what the compiler emits for sqrt when errno counts:
#     vucomisd s, zero;  ja E;  vsqrtsd s, s, d;  ...
#  E: (spills) call sqrt@plt; fstpl (the result); (reloads) jmp back
# Taken only when s < 0; NaN and every other argument stay on the
# instruction. The block from E to its jmp is the errno path.
split_paths() {
    objdump -d --no-show-raw-insn --disassemble="$1" "$program" | awk -v out="$work/$1" '
        /^ +[0-9a-f]+:\t/ {
            split($0, field, "\t")
            address = field[1]; sub(/^ +/, "", address); sub(/:$/, "", address)
            text = field[2]; sub(/ +$/, "", text)
            mnemonic = text; sub(/ .*/, "", mnemonic)
            operands = text; sub(/^[^ ]* */, "", operands)
            n++; at[n] = address; op[n] = mnemonic; line[n] = text; index_of[address] = n
            target[n] = ""
            if (operands ~ /^[0-9a-f]+ </) { target[n] = operands; sub(/ .*/, "", target[n]) }
        }
        END {
            bad = out ".bad"; printf "" > bad
            for (i = 2; i < n; i++) {
                if (op[i] != "ja" || op[i - 1] != "vucomisd" || op[i + 1] != "vsqrtsd") continue
                if (!(target[i] in index_of)) { print "guard at " at[i] ": target outside the function" > bad; continue }
                calls = 0; x87 = ""; closed = 0
                for (k = index_of[target[i]]; k <= n; k++) {
                    errno_path[k] = 1
                    if (op[k] == "call") { calls++; if (line[k] !~ /<sqrt@plt>$/) print "errno path at " target[i] ": " line[k] > bad }
                    else if (op[k] ~ /^f/) x87 = x87 op[k] " "
                    else if (op[k] ~ /^v?(add|sub|mul|div|sqrt)[sp][sd]$/) print "errno path at " target[i] ": arithmetic " line[k] > bad
                    if (op[k] == "jmp") { closed = 1; break }
                    if (op[k] == "ret" || op[k] ~ /^j/) { print "errno path at " target[i] ": leaves by " line[k] > bad; break }
                }
                if (!closed) print "errno path at " target[i] ": no jmp back" > bad
                else if (!(target[k] in index_of)) print "errno path at " target[i] ": returns outside the function" > bad
                if (calls != 1) print "errno path at " target[i] ": " calls " calls" > bad
                # sqrt returns its double on the x87 stack; one store takes it off.
                if (x87 != "fstpl ") print "errno path at " target[i] ": x87 instructions " x87 > bad
            }
            printf "" > (out ".normal"); printf "" > (out ".errno")
            for (i = 1; i <= n; i++) print line[i] > (out (errno_path[i] ? ".errno" : ".normal"))
        }'
}

for function in advance energy; do
    split_paths "$function"
    ops=$work/$function.normal
    if [ -s "$work/$function.bad" ]; then
        fail "$function: $(cat "$work/$function.bad")"
    fi
    # Proof that the function was found and is the AVX build. No call leaves
    # its normal path (checked below), so this is all the code its work runs.
    for needed in vsqrtsd vdivsd vmulsd vaddsd vsubsd; do
        grep -qE "^$needed " "$ops" || fail "$function has no $needed"
    done
    # Every square root has its errno path: the build is the ordinary one.
    expect_eq "$function: errno paths" "$(grep -c '<sqrt@plt>$' "$work/$function.errno")" \
        "$(grep -c '^vsqrtsd ' "$ops")"
    fma=$(grep -oE '^v?f(n)?m(add|sub)[a-z0-9]*' "$ops" | sort -u | tr '\n' ' ')
    expect_eq "$function: fused multiply-add" "$fma" ""
    vector=$(grep -oE '^v?(add|sub|mul|div|sqrt|min|max|hadd|hsub|addsub|dp|rcp|rsqrt)(p[sd]|ss) ' "$ops" |
        sort -u | tr '\n' ' ')
    expect_eq "$function: vector or single-precision arithmetic" "$vector" ""
    # Only the position-independent code's own thunk may be called.
    calls=$(grep -E '^call ' "$ops" | grep -vE '<__x86\.get_pc_thunk\.[a-z]+>$')
    expect_eq "$function: calls on the normal path" "$calls" ""
    x87=$(grep -oE '^f[a-z0-9]*' "$ops" | sort | tr '\n' ' ')
    case "$function" in
        advance) expect_eq "advance: x87 instructions" "$x87" "" ;;
        # The i386 calling convention returns a double on the x87 stack; one
        # load of the finished double (exact, no arithmetic) hands it over.
        energy) expect_eq "energy: x87 instructions" "$x87" "fldl " ;;
    esac
done
finish
