// How a command refuses what it was asked to do.
#pragma once

#include <string>

struct refusal {
  const char* command;  // as the user knows it: "known-answers merge"
  // The reason on stderr after the command's name; returns the status of
  // a refused request, 2.
  int operator()(const std::string& reason) const;
};
