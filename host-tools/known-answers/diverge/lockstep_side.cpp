#include "lockstep_side.h"

#include "ptrace_side.h"
#include "stub_side.h"

namespace {

constexpr uint32_t code_block = 1024;

}  // namespace

const uint8_t* lockstep_side::code_at(uint32_t address) {
  const uint32_t block = address / code_block;
  auto& slot = code_[block];
  if (!slot) {
    slot = std::make_unique<std::array<uint8_t, 1040>>();
    slot->fill(0);
    // The block and the first bytes of the next, so that an instruction
    // straddling the two decodes from one buffer.
    if (!read_memory(block * code_block, slot->data(), 1040) &&
        !read_memory(block * code_block, slot->data(), code_block)) {
      code_.erase(block);
      return nullptr;
    }
  }
  return slot->data() + address % code_block;
}

std::unique_ptr<lockstep_side> side_for(const side_plan& plan) {
  if (plan.tool.empty()) return std::make_unique<ptrace_side>();
  return std::make_unique<stub_side>();
}
