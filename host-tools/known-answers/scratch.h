// A case's names among files: its log's, and its working folder's (a
// scratch_folder of its own, so that what a program or its tool writes to
// the current folder, a profiler's output files say, stays out of the
// caller's folder).
#pragma once

#include <string>

#include "scratch_folder.h"

// A case name as one file name, a different one for each name: letters,
// digits, '.' and '-' as they are, '/' as "__", any other byte as '_' and
// its two hex digits ('_' itself as "_5f"). A name longer than a file name
// may be is cut, with a digest of the whole name after it.
std::string file_name_for(const std::string& case_name);

// The name a case's working folder is made with.
std::string work_folder_name(const std::string& case_name);
