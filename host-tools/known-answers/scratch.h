// A case's names among files: its log's, and its working folder's (a
// scratch_folder of its own, so that what a program or its tool writes to
// the current folder, a profiler's output files say, stays out of the
// caller's folder; the case runs in the runner's folder when none can be
// made).
#pragma once

#include <string>

#include "scratch_folder.h"

// A case name as one file name: '/' as "__", anything but letters, digits,
// '.', '-' and '_' as '_'.
std::string file_name_for(const std::string& case_name);

// The name a case's working folder is made with.
std::string work_folder_name(const std::string& case_name);
