/*
 * Makes uniquely named folders with mkdtemp and ties the life of one to an object. The constructor
 * records either a path or an error, and the destructor goes by the path: empty means there is
 * nothing to remove.
 */
#include "scratch_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Write permission back on every folder below `path`, so that what is in
// them can be removed.
void make_writable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator enters a folder only when it is incremented, after the loop body has opened that
  // folder up. Links are passed over because setting permissions follows them, which would change
  // a folder outside this tree.
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace

std::string temporary_base() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return tmp && *tmp ? tmp : "/tmp";
}

std::string make_fresh_folder(const std::string& base, const std::string& name) {
  std::string pattern = base + "/" + name + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
  // null.
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  return mkdtemp(folder.data()) ? folder.data() : "";
}

scratch_folder::scratch_folder(const std::string& name, bool keep) : keep_(keep) {
  const std::string base = temporary_base();
  path_ = make_fresh_folder(base, name);
  if (path_.empty()) error_ = "cannot make a folder in " + base + ": " + std::strerror(errno);
}

scratch_folder::~scratch_folder() {
  if (path_.empty() || keep_) return;
  std::error_code failed;
  std::filesystem::remove_all(path_, failed);
  if (!failed) return;
  // Removing an entry needs write permission on the folder that holds it, so permissions are
  // mended before the second and last try.
  make_writable(path_);
  failed.clear();
  std::filesystem::remove_all(path_, failed);
  if (failed)
    std::fprintf(stderr, "%s: the working folder %s is left behind: %s\n",
                 program_invocation_short_name, path_.c_str(), failed.message().c_str());
}
