// A fresh working folder for one case, so that what a program or its tool
// writes to the current folder (a profiler's output files, say) stays out
// of the caller's folder.
#pragma once

#include <string>

// Where the folders are made: $TMPDIR, else /tmp.
std::string scratch_base();

class scratch_folder {
 public:
  // Made under scratch_base(), its name from `label`; kept on destruction
  // when `keep` is set, else removed with all it holds: a folder that a
  // case left without write permission is made writable first, and what
  // still cannot be removed is named on standard error.
  scratch_folder(const std::string& label, bool keep);
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  // Empty when the folder could not be made, with error() saying why.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  bool keep_;
};

// A case name as one file name, a different one for each name: letters,
// digits, '.' and '-' as they are, '/' as "__", any other byte as '_' and
// its two hex digits ('_' itself as "_5f"). A name longer than a file name
// may be is cut, with a digest of the whole name after it.
std::string file_name_for(const std::string& case_name);
