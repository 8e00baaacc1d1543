// The machine's own yardstick for the worker's kind of work: byte shuffles
// held in registers and nothing else, no memory traffic and no branches to
// mispredict. What four cores lose against one on this loop is lost to the
// machine (shared clocks, a busy host), not to the worker, which makes it
// the bound to read the worker's 1 to 4 scaling against.
#pragma once

#include <cstdint>

// Shuffles four independent 16-byte values `rounds` times each and returns
// a value that depends on every shuffle, so that none can be dropped.
uint32_t shuffle_reference(int64_t rounds, uint32_t seed);
