// A small JSON reader, enough for the benchmark programs' own reports.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct json_value {
  enum class kind { null, boolean, number, string, array, object } type = kind::null;
  bool flag = false;
  double number = 0;
  std::string text;
  std::vector<json_value> items;
  std::map<std::string, json_value> members;

  const json_value* member(const std::string& key) const;
  // The member as a number or string, or the fallback when absent or of
  // another type.
  double number_or(const std::string& key, double fallback) const;
  std::string string_or(const std::string& key, const std::string& fallback) const;
};

// Parses a whole document; returns false with `error` set when it is not
// valid JSON.
bool parse_json(const std::string& text, json_value& out, std::string& error);
