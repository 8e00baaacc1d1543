// Functions a tool replaces: valgrind's tools run their own malloc (and
// string functions) in place of the C library's, as one unit, so the
// subject is back at a call's return while the reference is at the callee's
// entry. What lockstep needs to relate the two after the reference ran the
// call: which calls return a block, and of how many bytes.
#pragma once

#include <cstdint>
#include <string>

// The size of the block `function` returns, from its first two arguments
// at entry; 0 for a function that returns no new block.
uint32_t allocated_bytes(const std::string& function, const uint32_t arguments[2]);
