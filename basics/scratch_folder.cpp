#include "scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

std::string temporary_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string make_fresh_folder(const std::string& base, const std::string& name) {
  std::string pattern = base + "/" + name + "-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  return mkdtemp(folder.data()) ? folder.data() : "";
}

scratch_folder::scratch_folder(const std::string& name, bool keep)
    : path_(make_fresh_folder(temporary_base(), name)), keep_(keep) {}

scratch_folder::~scratch_folder() {
  if (path_.empty() || keep_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
