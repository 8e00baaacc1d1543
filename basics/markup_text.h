// Text put inside markup, escaped for the kind of markup it goes into.
#pragma once

#include <string>

enum class markup {
  // HTML and SVG: & < > " escaped, all else as it is (the page is UTF-8).
  html,
  // An XML attribute or element: XML's five escapes, newline and tab as
  // character references; bytes XML 1.0 may not hold, and any byte beyond
  // ASCII (program output need not be UTF-8), as the case file's \xHH
  // escapes.
  xml,
};

std::string escaped_for(markup kind, const std::string& text);
