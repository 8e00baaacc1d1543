/*
 * Makes a temporary folder whose life is tied to an object, and turns case names into single file
 * names for it.
 */
#include "scratch.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

std::string file_name_for(const std::string& case_name) {
  std::string name;
  for (unsigned char c : case_name) {
    if (c == '/')
      name += "__";
    else
      name += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  }
  // The "_" in front keeps the name from being empty, hidden, "." or "..".
  return name.empty() || name[0] == '.' ? "_" + name : name;
}

scratch_folder::scratch_folder(const std::string& label, bool keep) : keep_(keep) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/known-answers-" +
                        file_name_for(label).substr(0, 80) + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) path_ = name.data();
}

scratch_folder::~scratch_folder() {
  if (path_.empty() || keep_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
