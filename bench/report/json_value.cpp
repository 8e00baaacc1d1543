/*
 * Parses JSON by recursive descent into a tree of json_value. parse_json starts a reader at offset
 * 0, and `value` picks a branch by the first character, calling itself for nested members and
 * items. One shared position moves forward through the text, and the first failure returns false
 * through every level with its message kept. The lookups at the end then read the finished tree.
 */
#include "json_value.h"

#include <cstdlib>

namespace {

// Holds a reference, so the text must outlive the reader. On success each parsing method leaves
// `at` just past what it consumed.
struct reader {
  const std::string& text;
  size_t at = 0;
  std::string error;

  void skip_space() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' ||
                                text[at] == '\r'))
      ++at;
  }
  // Only the first message is kept, and the constant false lets callers fail and return in one
  // statement.
  bool fail(const std::string& message) {
    if (error.empty()) error = message + " at offset " + std::to_string(at);
    return false;
  }
  bool literal(const char* word) {
    std::string w = word;
    // `compare` stops at the end of the text, so a cut-off word such as "tru" is simply unequal.
    if (text.compare(at, w.size(), w) != 0) return fail("expected " + w);
    at += w.size();
    return true;
  }
  bool string(std::string& out) {
    if (at >= text.size() || text[at] != '"') return fail("expected a string");
    ++at;
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves `at` at the end, so the check after the loop
      // reports the string as unterminated.
      if (at >= text.size()) break;
      char e = text[at++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at + 4 > text.size()) return fail("short \\u escape");
          long code = std::strtol(text.substr(at, 4).c_str(), nullptr, 16);
          at += 4;
          out += code < 0x80 ? static_cast<char>(code) : '?';
          break;
        }
        // Quote, backslash and slash stand for themselves once the backslash before them is
        // dropped.
        default: out += e;
      }
    }
    if (at >= text.size()) return fail("unterminated string");
    ++at;
    return true;
  }
  bool value(json_value& v) {
    skip_space();
    if (at >= text.size()) return fail("unexpected end");
    char c = text[at];
    if (c == '{') {
      v.type = json_value::kind::object;
      ++at;
      skip_space();
      if (at < text.size() && text[at] == '}') return ++at, true;
      // After a comma the loop insists on another key, so a comma right before the closing brace
      // is an error.
      while (true) {
        skip_space();
        std::string key;
        if (!string(key)) return false;
        skip_space();
        if (at >= text.size() || text[at] != ':') return fail("expected ':'");
        ++at;
        if (!value(v.members[key])) return false;
        skip_space();
        if (at < text.size() && text[at] == ',') { ++at; continue; }
        if (at < text.size() && text[at] == '}') return ++at, true;
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.type = json_value::kind::array;
      ++at;
      skip_space();
      if (at < text.size() && text[at] == ']') return ++at, true;
      while (true) {
        // The item is parsed in place. Nested values grow the item's own vector, not this one, so
        // the reference stays valid during the call.
        v.items.emplace_back();
        if (!value(v.items.back())) return false;
        skip_space();
        if (at < text.size() && text[at] == ',') { ++at; continue; }
        if (at < text.size() && text[at] == ']') return ++at, true;
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.type = json_value::kind::string;
      return string(v.text);
    }
    if (c == 't' || c == 'f') {
      v.type = json_value::kind::boolean;
      // The first letter settles the flag; `literal` then checks the whole word.
      v.flag = c == 't';
      return literal(v.flag ? "true" : "false");
    }
    if (c == 'n') return literal("null");
    char* end = nullptr;
    // The terminating null of c_str() stops strtod when the number ends the text; an unmoved `end`
    // means no number was there.
    v.number = std::strtod(text.c_str() + at, &end);
    if (end == text.c_str() + at) return fail("expected a value");
    v.type = json_value::kind::number;
    at = static_cast<size_t>(end - text.c_str());
    return true;
  }
};

}  // namespace

// The pointer leads into this object's map, so it is good only while that entry exists. A value
// that is not an object has no members and gives null.
const json_value* json_value::member(const std::string& key) const {
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

double json_value::number_or(const std::string& key, double fallback) const {
  const json_value* m = member(key);
  return m && m->type == kind::number ? m->number : fallback;
}

std::string json_value::string_or(const std::string& key, const std::string& fallback) const {
  const json_value* m = member(key);
  return m && m->type == kind::string ? m->text : fallback;
}

bool parse_json(const std::string& text, json_value& out, std::string& error) {
  reader r{text, 0, {}};
  if (!r.value(out)) {
    error = r.error;
    return false;
  }
  // Space may follow the document but nothing else: {"a": 1} x fails at offset 9.
  r.skip_space();
  if (r.at != text.size()) {
    error = "text after the document at offset " + std::to_string(r.at);
    return false;
  }
  return true;
}
