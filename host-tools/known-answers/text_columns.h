// Columns of text for the terminal, measured in UTF-8 code points (what
// a terminal shows one cell each for the names and words we print), not
// in bytes.
#pragma once

#include <string>

// The code points of `text`: its bytes but the continuation bytes.
size_t code_points(const std::string& text);

// `text` with blanks after it up to `width` code points.
std::string padded(const std::string& text, size_t width);
