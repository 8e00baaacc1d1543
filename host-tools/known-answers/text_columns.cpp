#include "text_columns.h"

#include <algorithm>

size_t code_points(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

std::string padded(const std::string& text, size_t width) {
  const size_t shown = code_points(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}
