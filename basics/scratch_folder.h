// Fresh folders of their own for temporary files, so that what a run
// writes stays out of the caller's folder and out of other runs' way.
#pragma once

#include <string>

// Where temporary folders go: $TMPDIR, else /tmp.
std::string temporary_base();

// A fresh folder `base`/`name`-XXXXXX; empty when it could not be made.
std::string make_fresh_folder(const std::string& base, const std::string& name);

class scratch_folder {
 public:
  // Made under temporary_base() as `name`-XXXXXX; kept on destruction when
  // `keep` is set, else removed with all it holds: a folder that was left
  // without write permission is made writable first, and what still
  // cannot be removed is named on standard error.
  scratch_folder(const std::string& name, bool keep);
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
