// A fresh working folder for one case, so that what a program or its tool
// writes to the current folder (a profiler's output files, say) stays out
// of the caller's folder.
#pragma once

#include <string>

class scratch_folder {
 public:
  // Made under $TMPDIR (else /tmp), its name from `label`; kept on
  // destruction when `keep` is set, else removed with all it holds.
  scratch_folder(const std::string& label, bool keep);
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  // Empty when the folder could not be made: the case then runs in the
  // runner's folder.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool keep_;
};

// A case name as one file name: '/' as "__", anything but letters, digits,
// '.', '-' and '_' as '_'.
std::string file_name_for(const std::string& case_name);
