// The transport's value helpers: header name order, percent-encoding and query building.
#include <gtest/gtest.h>

#include "transport/mcpwTypes.h"

namespace {

// Checks the helpers that turn names and values into request text, each by a table of inputs and
// exact results. Encoding works on single bytes and writes lower-case hex, and the query builder
// applies it to names and values before joining them. Header names are compared by a case-blind
// ordering, which also decides when two spellings are one key.
TEST(UrlEncode, EncodesEveryByteButUnreservedOnes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The NUL row passes its length, 2, because a plain literal would end at the first byte and test
  // an empty string.
  const Case cases[] = {
      {"empty", "", ""},
      {"unreserved stay", "AZaz09-._~", "AZaz09-._~"},
      {"space", " ", "%20"},
      {"slash", "/", "%2f"},
      {"plus", "+", "%2b"},
      {"reserved marks", "&=?#%", "%26%3d%3f%23%25"},
      {"utf-8 e acute", "\xc3\xa9", "%c3%a9"},
      {"nul and high byte", std::string("\0\xff", 2), "%00%ff"},
      {"json text", "{\"a\":1}", "%7b%22a%22%3a1%7d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcpw::urlEncode(c.input), c.expected);
  }
}

TEST(BuildQueryString, JoinsEncodedPairsAndDropsEmptyValues) {
  struct Case {
    const char* name;
    FormFields input;
    std::string expected;
  };
  // An empty value loses its "=" too, but the pair keeps its place: c stays between a and d.
  const Case cases[] = {
      {"empty list", {}, ""},
      {"one pair", {{"ver", "12"}}, "ver=12"},
      {"empty value gives the name alone", {{"flag", ""}}, "flag"},
      {"order kept", {{"b", "2"}, {"a", "1"}, {"c", ""}, {"d", "4"}}, "b=2&a=1&c&d=4"},
      {"names and values encoded", {{"a b", "x/y"}, {"k", "\xc3\xa9"}}, "a%20b=x%2fy&k=%c3%a9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcpw::buildQueryString(c.input), c.expected);
  }
}

TEST(HeaderMap, OrdersAndMatchesNamesWithoutRegardToCase) {
  HeaderMap headers;
  headers["content-Type"] = "a";
  headers["Expect"] = "b";
  headers["Content-type"] = "c";  // same key as the first
  headers["X"] = "d";
  headers["accept"] = "e";
  headers["Accept-Encoding"] = "f";  // a prefix sorts first
  // Comparing plain strings also checks spelling: assigning through "Content-type" replaces the
  // value "a" with "c" but keeps the first key, "content-Type".
  std::vector<std::pair<std::string, std::string>> seen(headers.begin(), headers.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"accept", "e"}, {"Accept-Encoding", "f"}, {"content-Type", "c"}, {"Expect", "b"},
      {"X", "d"}};
  EXPECT_EQ(seen, expected);

  struct Case {
    std::string a, b;
    bool less;
  };
  // "[" (0x5b) sorts between "Z" and "a", so its row holds only if letters are folded to lower
  // case, not upper.
  const Case cases[] = {{"a", "B", true}, {"B", "a", false}, {"abc", "ABC", false},
                        {"ab", "ABC", true}, {"", "a", true}, {"[", "a", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " < " + c.b);
    EXPECT_EQ(mcpw::HeaderNameLess()(c.a, c.b), c.less);
  }
}

}  // namespace
