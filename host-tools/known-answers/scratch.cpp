/*
 * Spells a case name as a file name byte by byte, shortens it if needed, and derives the working
 * folder's name from the result.
 */
#include "scratch.h"

#include <cctype>
#include <cstdio>

#include "sha256.h"

namespace {

// Well within a file name's 255 bytes, with room for ".log".
constexpr size_t longest_file_name = 200;

}  // namespace

std::string file_name_for(const std::string& case_name) {
  std::string name;
  for (unsigned char c : case_name) {
    // A leading '.' is escaped as "_2e", so the result is never a hidden file, "." or "..".
    if (c == '/') {
      name += "__";
    } else if (std::isalnum(c) || c == '-' || (c == '.' && !name.empty())) {
      name += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "_%02x", c);
      name += escape;
    }
  }
  // The cut keeps 183 bytes, then '-' and 16 digest digits: 200 in all.
  if (name.size() > longest_file_name)
    name = name.substr(0, longest_file_name - 17) + "-" + sha256_hex(case_name).substr(0, 16);
  return name.empty() ? "_" : name;
}

std::string work_folder_name(const std::string& case_name) {
  return "known-answers-" + file_name_for(case_name).substr(0, 80);
}
