#include "side.h"

#include "signal_names.h"

namespace {

constexpr uint32_t code_block = 1024;

}  // namespace

std::string describe_event(const stop_event& e) {
  switch (e.what) {
    case stop_event::exited:
      return "exit " + std::to_string(e.number);
    case stop_event::killed:
      return "killed by " + signal_name(e.number);
    case stop_event::signalled:
      return "stopped by " + signal_name(e.number);
    case stop_event::trapped:
      return "still running";
    case stop_event::lost:
      return "lost";
  }
  return "?";
}

const uint8_t* side::code_at(uint32_t address) {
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
