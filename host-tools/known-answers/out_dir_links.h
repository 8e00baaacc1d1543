// The output folder in a case's place of @OUT@. LD_LIBRARY_PATH and its
// like split at ':', so an environment value is given a path to the folder
// without one: a symbolic link in a fresh folder of its own, made once per
// folder and lasting until remove_out_dir_links(); the folder itself when
// it holds no ':', or when no link can be made.
#pragma once

#include <string>

#include "case_table.h"

void place_out_dir(known_answer_case& c, const std::string& out_dir);
void remove_out_dir_links();
