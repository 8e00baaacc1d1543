/* jumpgate_stubs.h - the five stubs and their exits as one table, and the
 * EFLAGS bits by name, for the code that works on the library from outside
 * (the caller layer, the checker and its model). Installed with the caller
 * layer, whose jg_caller.h includes it, but not part of the library's
 * contract: jumpgate.h is what a caller needs; this adds what a tool that
 * inspects or drives every stub needs to know about each of them.
 *
 * Usable from C and C++.
 */
#ifndef JUMPGATE_STUBS_H
#define JUMPGATE_STUBS_H

#include <stdint.h>
#include "jumpgate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stubs in image order; every table below is indexed by it. */
enum stub_id {
  stub_lookup,
  stub_lookup_local,
  stub_lookup_ret,
  stub_lookup_ret_local,
  stub_lookup_plt,
  stub_count
};

/* The four shared exit sequences. The plain family's copies follow
 * _G_lookup's code, the local family's copies follow _G_lookup_local's. */
enum exit_label {
  label_normal_jmp,
  label_invalid_jmp,
  label_normal_jmp2,
  label_invalid_jmp2,
  label_count
};

struct exit_label_info {
  const char* name;
  enum stub_id owner; /* the stub whose stretch holds the sequence */
  int normal;         /* 1: normal path, 0: invalid path */
};

static const struct exit_label_info exit_label_table[label_count] = {
    {"_normal_jmp", stub_lookup, 1},
    {"_invalid_jmp", stub_lookup, 0},
    {"_normal_jmp2", stub_lookup_local, 1},
    {"_invalid_jmp2", stub_lookup_local, 0},
};

struct stub_info {
  const char* name;
  /* Image offset of the first instruction, on its 512-byte boundary. */
  uint32_t boundary;
  /* 0: exported at the boundary itself. 1: exported earlier, at the
     * first 16-byte boundary after the previous stub's code, from which
     * the no-op fill slides into the first instruction; that address is
     * a property of each build, read from its symbol table. */
  int exported_before_boundary;
  /* Where the branch for "block_addr 0" and for "family field 0" goes. */
  enum exit_label invalid_exit, normal_exit;
  /* The stub whose exported address an absent header word falls back
     * to; stub_count when the stub reads no header word. */
  enum stub_id fallback;
};

static const struct stub_info stub_table[stub_count] = {
    {"_G_lookup", JUMPGATE_IMAGE_LOOKUP, 0, label_invalid_jmp, label_normal_jmp, stub_count},
    {"_G_lookup_local", JUMPGATE_IMAGE_LOOKUP_LOCAL, 1, label_invalid_jmp2, label_normal_jmp2,
     stub_count},
    {"_G_lookup_ret", JUMPGATE_IMAGE_LOOKUP_RET, 1, label_invalid_jmp, label_normal_jmp,
     stub_lookup_local},
    {"_G_lookup_ret_local", JUMPGATE_IMAGE_LOOKUP_RET_LOCAL, 1, label_invalid_jmp,
     label_normal_jmp2, stub_lookup_local},
    {"_G_lookup_plt", JUMPGATE_IMAGE_LOOKUP_PLT, 1, label_invalid_jmp, label_normal_jmp,
     stub_lookup},
};

/* EFLAGS bits. */
#define JG_EFLAGS_CF  0x00000001u
#define JG_EFLAGS_ONE 0x00000002u /* reads as 1 always */
#define JG_EFLAGS_PF  0x00000004u
#define JG_EFLAGS_AF  0x00000010u
#define JG_EFLAGS_ZF  0x00000040u
#define JG_EFLAGS_SF  0x00000080u
#define JG_EFLAGS_TF  0x00000100u
#define JG_EFLAGS_IF  0x00000200u
#define JG_EFLAGS_DF  0x00000400u
#define JG_EFLAGS_OF  0x00000800u
#define JG_EFLAGS_RF  0x00010000u
/* The arithmetic status flags: the stubs' to change. */
#define JG_EFLAGS_STATUS \
  (JG_EFLAGS_CF | JG_EFLAGS_PF | JG_EFLAGS_AF | JG_EFLAGS_ZF | JG_EFLAGS_SF | JG_EFLAGS_OF)
/* What user code runs with by default: interrupts on, nothing else. */
#define JG_EFLAGS_USER (JG_EFLAGS_ONE | JG_EFLAGS_IF)
/* Bits a landing may differ in from the entry: the status flags, and RF,
 * which the processor sets in the state it saves at a fault. */
#define JG_EFLAGS_NOT_COMPARED (JG_EFLAGS_STATUS | JG_EFLAGS_RF)

#ifdef __cplusplus
}
#endif
#endif /* JUMPGATE_STUBS_H */
