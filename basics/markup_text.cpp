/*
 * Escapes text one byte at a time: the escapes common to both kinds are tried first, then those of
 * XML alone, and a byte with neither is copied or, in XML outside printable ASCII, spelled out in
 * hex.
 */
#include "markup_text.h"

#include <cstdio>

namespace {

// The escape of `c` that both kinds share; null for any other byte.
const char* shared_escape(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return nullptr;
  }
}

const char* xml_only_escape(unsigned char c) {
  switch (c) {
    case '\'':
      return "&apos;";
    case '\n':
      return "&#10;";
    case '\t':
      return "&#9;";
    default:
      return nullptr;
  }
}

}  // namespace

std::string escaped_for(markup kind, const std::string& text) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up compare as above 0x7f and print as two hex digits.
  for (unsigned char c : text) {
    const char* escape = shared_escape(c);
    if (!escape && kind == markup::xml) escape = xml_only_escape(c);
    if (escape) {
      out += escape;
    } else if (kind == markup::html || (c >= 0x20 && c < 0x7f)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}
