#include "scratch.h"

#include <cctype>

std::string file_name_for(const std::string& case_name) {
  std::string name;
  for (unsigned char c : case_name) {
    if (c == '/')
      name += "__";
    else
      name += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  }
  return name.empty() || name[0] == '.' ? "_" + name : name;
}

std::string work_folder_name(const std::string& case_name) {
  return "known-answers-" + file_name_for(case_name).substr(0, 80);
}
