// Each kind of markup escapes what it must and keeps the rest: HTML passes
// UTF-8 through, XML spells out the bytes it may not hold.
#include "markup_text.h"

#include <gtest/gtest.h>

namespace {

struct escape_case {
  markup kind;
  std::string text, escaped;
};

TEST(MarkupText, EscapesForItsKind) {
  const escape_case cases[] = {
      {markup::html, "a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {markup::html, "it's\n\tx", "it's\n\tx"},
      {markup::html, "\xc3\xa9\x01", "\xc3\xa9\x01"},
      {markup::xml, "a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {markup::xml, "it's\n\tx", "it&apos;s&#10;&#9;x"},
      {markup::xml, "\xc3\xa9\x01\x7f", "\\xc3\\xa9\\x01\\x7f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escaped_for(c.kind, c.text), c.escaped) << c.text;
}

}  // namespace
