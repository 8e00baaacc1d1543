// A file read whole.
#pragma once

#include <string>

// The bytes of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);
