/*
 * Checks parse_json on one well-formed report and on a list of broken texts, covering escapes,
 * lookups with fallbacks and the error message.
 */
#include "json_value.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonValue, ReadsTheBenchmarkReportShape) {
  json_value v;
  std::string error;
  ASSERT_TRUE(parse_json(R"({"benchmark": "b\u0041", "runs": 7, "ok": true,
      "rows": [{"name": "x \"y\"", "median": -1.5e3, "ratio": 2}, {}], "none": null})",
                         v, error))
      << error;
  EXPECT_EQ(v.string_or("benchmark", ""), "bA");
  EXPECT_EQ(v.number_or("runs", 0), 7);
  ASSERT_NE(v.member("rows"), nullptr);
  const auto& rows = v.member("rows")->items;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].string_or("name", ""), "x \"y\"");
  EXPECT_EQ(rows[0].number_or("median", 0), -1500);
  EXPECT_EQ(rows[1].number_or("median", 42), 42);
  // `runs` is present but a number, so the string lookup must give the fallback.
  EXPECT_EQ(v.string_or("runs", "fallback"), "fallback");
}

TEST(JsonValue, RejectsMalformedDocuments) {
  // Each text breaks a different rule, such as a missing colon, a trailing comma or a cut-off
  // word.
  for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "{\"a\": 1} x", "\"open", "tru", "[1 2]"}) {
    json_value v;
    std::string error;
    EXPECT_FALSE(parse_json(bad, v, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
