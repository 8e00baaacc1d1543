// Bringing a lockstep run up to main: each side's program read, its side
// opened and mapped from its auxiliary vector, and at main what the two
// layouts tell (where the program, the loader, the stack and the argument
// strings are on each side, the objects only the subject has).
#pragma once

#include <memory>
#include <string>

#include "address_deltas.h"
#include "artefact_rules.h"
#include "elf_image.h"
#include "side.h"
#include "side_map.h"

// The side that runs `plan`.
std::unique_ptr<side> side_for(const side_plan& plan);

// One side as lockstep runs it, resolved once from its plan.
struct lockstep_side {
  explicit lockstep_side(const side_plan& plan) : live(side_for(plan)) {}
  std::string file;  // the program on disk (symbols, main)
  elf_image image;
  std::unique_ptr<side> live;
  side_map map;
};

// Reads the side's program; false (with why) when it is no ELF file or
// has no main.
bool read_program(lockstep_side& s, const std::string& file, std::string& error);
// Reads the opened side's auxiliary vector: where its program and loader are.
bool map_side(lockstep_side& s, elf_images& images, std::string& error);
// The reference's AT_RANDOM bytes, which the stack guard and the pointer
// guard are drawn from, copied into the subject; false when they could not
// be.
bool copy_random_bytes(lockstep_side& ref, lockstep_side& sub, uint32_t& pointer_guard);
// At entry: each side's auxiliary vector rewritten on its stack to the
// entries both have, in the subject's order, each with the side's own value
// (so that the C library walks one vector on both sides, and a reference
// has no vDSO where the subject has none); false when they were already
// alike or could not be rewritten.
bool same_auxiliary_vectors(lockstep_side& ref, lockstep_side& sub);
// At main: the deltas between the two layouts, and the subject's objects
// that the reference does not have (the tool's, left unchecked).
void learn_layouts_at_main(lockstep_side& ref, lockstep_side& sub, address_deltas& deltas,
                           rule_counts& rules, elf_images& images);
