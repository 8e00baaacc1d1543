// The instructions lockstep executed, kept in a ring so that a divergence
// can be shown with the instructions before it, each named by where it
// lies in the reference (module+offset <symbol+offset>).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "elf_image.h"
#include "lockstep.h"
#include "side.h"
#include "side_map.h"

class step_log {
 public:
  step_log(side& reference, const side_map& reference_map, const std::string& reference_file,
           elf_images& images)
      : ref_(reference), map_(reference_map), file_(reference_file), images_(images) {
    for (auto& w : slots_)
      w.step = -1;
  }
  // The instruction each side is about to run at `step`.
  void keep(long long step, uint32_t reference_eip, const uint8_t* reference_code,
            uint32_t subject_eip, const uint8_t* subject_code);
  // Steps `last - count` to `last`, the ones still kept, oldest first.
  std::vector<executed_instruction> before(long long last, int count);
  // Where a reference address lies: its file, and the function there.
  struct place {
    std::string file, function;  // empty where not known
    uint32_t offset = 0, function_offset = 0;
  };
  place place_of(uint32_t eip);
  // module+offset <symbol+offset> of a reference address.
  std::string where(uint32_t eip);

 private:
  struct slot {
    long long step;
    uint32_t reference_eip, subject_eip;
    uint8_t reference_code[16], subject_code[16];
  };
  executed_instruction describe(const slot& w);

  side& ref_;
  const side_map& map_;
  const std::string& file_;
  elf_images& images_;
  std::array<slot, 256> slots_;
};
