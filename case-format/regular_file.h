// Reading an input file whole, and only a regular one.
#pragma once

#include <string>

// Reads the whole of `path`; false with `error` naming it when it cannot
// be read ("PATH: cannot be read (No such file or directory)") or is not a
// regular file ("PATH: a folder, not WHAT", "PATH: not a regular file");
// `what` is "a case file", say.
// That is checked before the file is opened to read: a FIFO would block
// until something writes to it, a device might never end.
bool read_regular_file(const std::string& path, const char* what, std::string& bytes,
                       std::string& error);
