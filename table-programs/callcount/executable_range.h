// Whether a call comes from the program itself: its return address lies in
// one of the main executable's loaded segments, not in the C library, the
// dynamic loader or another shared object.
#pragma once

// Notes where the main executable lies; call once, before counting.
void note_executable();

// False for every address until note_executable has run.
bool from_executable(void* return_address);
