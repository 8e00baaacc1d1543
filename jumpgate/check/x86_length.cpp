/*
 * Measures one 32-bit x86 instruction: it skips the prefixes, maps the opcode to an operand class
 * and adds that class's size to the bytes consumed so far. modrm_length sizes the addressing part,
 * which depends on the operand bytes themselves. No state is kept between calls. An unlisted
 * opcode, too few bytes or more than 15 bytes all give length 0, so code that steps through
 * instructions must test for 0 before advancing.
 */
#include "x86_length.h"

namespace {

// 0x67 is not accepted here or in one_byte, so 16-bit addressing, which modrm_length cannot
// measure, is refused rather than mismeasured.
bool is_prefix(uint8_t b)
{
    switch (b) {
    case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65:
    case 0x66: case 0xf0: case 0xf2: case 0xf3:
        return true;
    default:
        return false;
    }
}

// Length of a ModRM operand (ModRM byte, SIB and displacement), 32-bit
// addressing; 0 when it runs past AVAIL.
unsigned modrm_length(const uint8_t *p, size_t avail)
{
    if (avail < 1)
        return 0;
    unsigned mod = p[0] >> 6, rm = p[0] & 7, n = 1;
    if (mod == 3)
        return 1;
    if (rm == 4) {
        if (avail < 2)
            return 0;
        ++n;
        // With mod 0, a SIB base of 5 means a 32-bit displacement and no base register: bytes 04
        // 85 give 1 + 1 + 4 = 6.
        if (mod == 0 && (p[1] & 7) == 5)
            n += 4;
    } else if (mod == 0 && rm == 5) {
        n += 4;
    }
    if (mod == 1) n += 1;
    if (mod == 2) n += 4;
    return n <= avail ? n : 0;
}

// What follows the opcode. ib and iw are immediates of 1 and 2 bytes; iz has 4, or 2 under a 0x66
// prefix. group3 has an immediate only for some values of the ModRM reg field.
enum operand { none, modrm, modrm_ib, modrm_iz, ib, iw, iz, iw_ib, moffs, far_ptr, group3, bad };

operand one_byte(uint8_t op)
{
    // The low three bits alone decide in this range. 0x0f, which would break the pattern, is taken
    // out by decode_insn beforehand.
    if (op < 0x40) {
        switch (op & 7) {
        case 0: case 1: case 2: case 3: return modrm;
        case 4: return ib;
        case 5: return iz;
        default: return none;
        }
    }
    if (op < 0x60) return none;
    if (op >= 0x70 && op <= 0x7f) return ib;
    if (op >= 0x84 && op <= 0x8f) return modrm;
    if (op >= 0x90 && op <= 0x9f) return op == 0x9a ? far_ptr : none;
    if (op >= 0xa0 && op <= 0xa3) return moffs;
    if (op >= 0xb0 && op <= 0xb7) return ib;
    if (op >= 0xb8 && op <= 0xbf) return iz;
    if (op >= 0xd8 && op <= 0xdf) return modrm;
    switch (op) {
    case 0x60: case 0x61: case 0x6c: case 0x6d: case 0x6e: case 0x6f: return none;
    case 0x62: case 0x63: return modrm;
    case 0x68: return iz;
    case 0x69: return modrm_iz;
    case 0x6a: return ib;
    case 0x6b: return modrm_ib;
    case 0x80: case 0x82: case 0x83: return modrm_ib;
    case 0x81: return modrm_iz;
    case 0xa4: case 0xa5: case 0xa6: case 0xa7: case 0xaa: case 0xab: case 0xac:
    case 0xad: case 0xae: case 0xaf: return none;
    case 0xa8: return ib;
    case 0xa9: return iz;
    case 0xc0: case 0xc1: return modrm_ib;
    case 0xc2: case 0xca: return iw;
    case 0xc3: case 0xc9: case 0xcb: case 0xcc: case 0xce: case 0xcf: return none;
    case 0xc4: case 0xc5: return modrm;
    case 0xc6: return modrm_ib;
    case 0xc7: return modrm_iz;
    case 0xc8: return iw_ib;
    case 0xcd: return ib;
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: return modrm;
    case 0xd4: case 0xd5: return ib;
    case 0xd6: case 0xd7: return none;
    case 0xe0: case 0xe1: case 0xe2: case 0xe3: case 0xe4: case 0xe5: case 0xe6:
    case 0xe7: case 0xeb: return ib;
    case 0xe8: case 0xe9: return iz;
    case 0xea: return far_ptr;
    case 0xec: case 0xed: case 0xee: case 0xef: case 0xf1: case 0xf4: case 0xf5:
    case 0xf8: case 0xf9: case 0xfa: case 0xfb: case 0xfc: case 0xfd: return none;
    case 0xf6: case 0xf7: return group3;
    case 0xfe: case 0xff: return modrm;
    default: return bad;
    }
}

operand two_byte(uint8_t op)
{
    if (op >= 0x80 && op <= 0x8f) return iz;          // jcc rel
    if (op >= 0x90 && op <= 0x9f) return modrm;       // setcc
    if (op >= 0x40 && op <= 0x4f) return modrm;       // cmovcc
    switch (op) {
    case 0x0b: case 0x31: case 0xa2: return none;      // ud2 rdtsc cpuid
    case 0x1f: case 0xa3: case 0xa5: case 0xab: case 0xad: case 0xaf: case 0xb3:
    case 0xb6: case 0xb7: case 0xbb: case 0xbc: case 0xbd: case 0xbe: case 0xbf:
        return modrm;
    case 0xa4: case 0xac: case 0xba: return modrm_ib;
    default: return bad;
    }
}

} // namespace

insn decode_insn(const uint8_t *p, size_t avail)
{
    // Length 0 is set first so that every early return reports failure.
    insn result = { 0, insn_code };
    unsigned n = 0;
    bool opsize = false;
    while (n < avail && n < 15 && is_prefix(p[n])) {
        opsize |= p[n] == 0x66;
        ++n;
    }
    if (n >= avail)
        return result;
    uint8_t op = p[n++];
    operand kind;
    bool nop = false;
    if (op == 0x0f) {
        if (n >= avail)
            return result;
        uint8_t op2 = p[n++];
        kind = two_byte(op2);
        nop = op2 == 0x1f;
    } else {
        kind = one_byte(op);
        nop = op == 0x90 || op == 0xcc;
        // 00 00 is a real two-byte add, so its length still comes from the ModRM path; only its
        // kind changes.
        if (op == 0x00 && n < avail && p[n] == 0x00)
            nop = true;
    }
    // b8 takes 1 + 4 = 5 bytes, while 66 b8 takes 2 + 2 = 4.
    unsigned z = opsize ? 2 : 4;
    unsigned m = 0;
    switch (kind) {
    case none: break;
    case modrm: m = modrm_length(p + n, avail - n); if (!m) return result; n += m; break;
    // The immediate is added without a bounds check of its own; the comparison after the switch
    // covers it.
    case modrm_ib: m = modrm_length(p + n, avail - n); if (!m) return result; n += m + 1; break;
    case modrm_iz: m = modrm_length(p + n, avail - n); if (!m) return result; n += m + z; break;
    case ib: n += 1; break;
    case iw: n += 2; break;
    case iz: n += z; break;
    case iw_ib: n += 3; break;
    case moffs: n += 4; break;
    // An offset of z bytes and a 2-byte segment selector: 9a without 0x66 is 1 + 4 + 2 = 7 long.
    case far_ptr: n += z + 2; break;
    case group3: {
        m = modrm_length(p + n, avail - n);
        if (!m) return result;
        // Read before n moves past the ModRM byte. Only reg 0 and 1 (test) carry an immediate: f7
        // c0 takes 6 bytes, f7 d8 (reg 3) just 2.
        unsigned reg = (p[n] >> 3) & 7;
        n += m;
        if (reg <= 1) n += op == 0xf6 ? 1 : z;
        break;
    }
    case bad: return result;
    }
    if (n > avail || n > 15)
        return result;
    result.length = n;
    result.kind = nop ? insn_padding : insn_code;
    return result;
}

bool is_15_byte_nop(const uint8_t *p, size_t avail)
{
    if (avail < 15)
        return false;
    unsigned n = 0;
    // 0xf0 ends the scan because a lock prefix on a no-op raises an invalid-opcode fault.
    while (n < 15 && is_prefix(p[n]) && p[n] != 0xf0)
        ++n;
    if (n + 2 > 15 || p[n] != 0x0f || p[n + 1] != 0x1f || ((p[n + 2] >> 3) & 7) != 0)
        return false;
    // The limit of 15 keeps the decoder inside the candidate. Seven prefixes plus 0f 1f 84 00 and
    // a 4-byte displacement make 7 + 8 = 15; a shorter no-op followed by other bytes fails the
    // length test.
    insn i = decode_insn(p, 15);
    return i.length == 15 && i.kind == insn_padding;
}
