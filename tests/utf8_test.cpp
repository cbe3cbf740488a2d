// The strict UTF-8 decoder behind the configuration file's wide path on Windows: every form
// of text that is not UTF-8 raises the range error a host may see from setIPConfig.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/xpUtf8.h"

namespace {

TEST(Utf8ToUtf16, DecodesEachSequenceLength) {
  const struct {
    const char* name;
    std::string text;
    std::u16string expected;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "C:/conf", u"C:/conf"},
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"three bytes", "\xe6\x96\x87", u"\u6587"},
      {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"mixed", "a\xc3\xa9\xf0\x9f\x98\x80z", u"a\u00e9\U0001F600z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xpUtf8ToUtf16(c.text), c.expected);
  }
}

TEST(Utf8ToUtf16, RefusesWhatIsNotUtf8) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"stray continuation byte", "\x80"},
      {"lead byte of five", "\xf8\x88\x80\x80\x80"},
      {"truncated at the end", "ab\xe6\x96"},
      {"lead byte alone", "\xc3"},
      {"continuation missing inside", "\xe6\x41\x87"},
      {"overlong slash", "\xc0\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf"},
      {"surrogate code point", "\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      xpUtf8ToUtf16(c.text);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

}  // namespace
