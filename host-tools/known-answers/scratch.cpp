#include "scratch.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sha256.h"

namespace {

// Well within a file name's 255 bytes, with room for ".log".
constexpr size_t longest_file_name = 200;

// Write permission back on every folder below `path`, so that what is in
// them can be removed.
void make_writable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace

std::string scratch_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string file_name_for(const std::string& case_name) {
  std::string name;
  for (unsigned char c : case_name) {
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
  if (name.size() > longest_file_name)
    name = name.substr(0, longest_file_name - 17) + "-" + sha256_hex(case_name).substr(0, 16);
  return name.empty() ? "_" : name;
}

scratch_folder::scratch_folder(const std::string& label, bool keep) : keep_(keep) {
  std::string pattern =
      scratch_base() + "/known-answers-" + file_name_for(label).substr(0, 80) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()))
    path_ = name.data();
  else
    error_ = "cannot make a folder in " + scratch_base() + ": " + std::strerror(errno);
}

scratch_folder::~scratch_folder() {
  if (path_.empty() || keep_) return;
  std::error_code failed;
  std::filesystem::remove_all(path_, failed);
  if (!failed) return;
  make_writable(path_);
  failed.clear();
  std::filesystem::remove_all(path_, failed);
  if (failed)
    std::fprintf(stderr, "known-answers: the working folder %s is left behind: %s\n", path_.c_str(),
                 failed.message().c_str());
}
