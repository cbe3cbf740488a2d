/*
 * Pins what xpJson writes, byte for byte, and what it reads back. The write tests compare dump()
 * with literal text, and two of them also parse that text and expect the starting value, so writer
 * and reader are held to each other. The read tests contrast the strict parse, which returns null
 * and fills an error string, with parseLenient, which turns bad input into an empty object. The
 * last two tests cover integer reads: int64Value clamps at its range, while the readInt and
 * readTruncated calls report by their result whether the number fits.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/xpJson.h"

namespace {

// The members are listed out of order on purpose: "size" goes in first and comes out last, and the
// nested "b" and "a" swap as well. Empty containers are written without inner spaces.
TEST(JsonWrite, ObjectsSortKeysAndUseJson11Separators) {
  xpJson doc(xpJson::object{
      {"size", 524288},
      {"offset", xpJson(static_cast<long long>(3) * 524288)},
      {"sha", "ab"},
      {"nested", xpJson::object{{"b", xpJson::array{1, true, nullptr}}, {"a", xpJson::object{}}}},
      {"list", xpJson::array{}},
  });
  EXPECT_EQ(doc.dump(),
            "{\"list\": [], \"nested\": {\"a\": {}, \"b\": [1, true, null]}, "
            "\"offset\": 1572864, \"sha\": \"ab\", \"size\": 524288}");
}

// 9007199254740993 is 2^53 + 1, so a writer that went through a double would change its last
// digit. A real number with no fraction is written as an integer: 524288.0 gives "524288".
TEST(JsonWrite, NumbersKeepTheirIntegerForm) {
  struct Case {
    xpJson value;
    const char* text;
  } cases[] = {
      {xpJson(0), "0"},
      {xpJson(-5), "-5"},
      {xpJson(524288.0), "524288"},
      {xpJson(9007199254740993LL), "9007199254740993"},  // not representable as a double
      {xpJson(static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
      {xpJson(18446744073709551615ULL), "18446744073709551615"},
      {xpJson(4294967295u), "4294967295"},
      {xpJson(0.5), "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.dump(), c.text);
    // Equality has to hold across number forms: "524288" is read from text without a fraction, yet
    // must equal the value built from the real 524288.0.
    EXPECT_EQ(xpJson::parse(c.text, nullptr), c.value);
  }
}

// U+2028 and U+2029 are escaped, while their neighbour U+2027, byte 0x7f and the slash pass
// unchanged. The control-character row gives its length, because a plain literal would end at the
// zero byte.
TEST(JsonWrite, StringEscapingFollowsJson11) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"D:\\data\\a.txt", "\"D:\\\\data\\\\a.txt\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "\"a\\u2028z\\u2029\""},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},
      {"\xff\xfe\xc3", "\"\xff\xfe\xc3\""},  // not UTF-8: passed through
      {"caf\xc3\xa9/", "\"caf\xc3\xa9/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(xpJson(c.in).dump(), c.out);
    EXPECT_EQ(xpJson::parse(c.out, nullptr).stringValue(), c.in);
  }
}

// The fixed seed repeats the same bytes on each run, so a failing round can be reproduced. Lengths
// run from 20 to 32, and the bytes serve as member name, array element and member value, since
// names need escaping too.
TEST(JsonRoundTrip, ArbitraryBytesSurvive) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(20 + round % 13, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    xpJson doc(xpJson::object{{"sha", bytes}, {bytes, xpJson::array{bytes}}});
    std::string err;
    xpJson back = xpJson::parse(doc.dump(), &err);
    ASSERT_TRUE(err.empty()) << err;
    EXPECT_EQ(back["sha"].stringValue(), bytes);
    EXPECT_EQ(back[bytes][0].stringValue(), bytes);
  }
}

TEST(JsonRead, UnicodeEscapesBecomeUtf8) {
  EXPECT_EQ(xpJson::parse("\"\\u00e9\\u4e2d\\ud83d\\ude00\\/\"", nullptr).stringValue(),
            "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80/");
}

TEST(JsonRead, LenientReadsGiveDefaults) {
  const xpJson answer = xpJson::parseLenient(
      "{\"retcode\": 0, \"channels\": [{\"id\": 2, \"offset\": 1048576}], \"ex\": \"x\"}");
  EXPECT_EQ(answer["retcode"].intValue(), 0);
  EXPECT_EQ(answer["channels"][0]["offset"].int64Value(), 1048576);
  EXPECT_EQ(answer["missing"].intValue(), 0);
  EXPECT_EQ(answer["missing"].stringValue(), "");
  EXPECT_TRUE(answer["missing"].arrayItems().empty());
  // The array has one element, so index 5 is past its end; the chained read still has to give the
  // default.
  EXPECT_EQ(answer["channels"][5]["id"].int64Value(), 0);
  EXPECT_EQ(answer["ex"]["deeper"].stringValue(), "");
  EXPECT_EQ(answer["ex"].int64Value(), 0);  // wrong type reads as the default

  // "[1, 2]", "\"text\"" and "42" are valid JSON but not objects, and they too must give an empty
  // object.
  for (const char* body : {"", "not json", "<html>500</html>", "[1, 2]", "\"text\"", "42",
                           "{\"a\": 1", "{\"a\": 1} trailing", "{\"a\" 1}", "{'a': 1}"}) {
    SCOPED_TRACE(body);
    const xpJson v = xpJson::parseLenient(body);
    EXPECT_TRUE(v.isObject());
    EXPECT_TRUE(v.objectItems().empty());
  }
}

TEST(JsonRead, StrictParseReportsErrors) {
  std::string err;
  EXPECT_TRUE(xpJson::parse("{\"a\": [1, 2,]}", &err).isNull());
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(xpJson::parse(std::string(100000, '['), &err).isNull());  // bounded depth
  EXPECT_FALSE(err.empty());
  // err still holds the text of the failure before, so the check that it is empty shows that a
  // successful parse clears it.
  EXPECT_TRUE(xpJson::parse(" {\"a\" : -1.5e2 } ", &err).isObject());
  EXPECT_TRUE(err.empty());
  EXPECT_EQ(xpJson::parse("{\"a\": -1.5e2}", nullptr)["a"].numberValue(), -150.0);
}

TEST(JsonRead, LargeNumbersClampInsteadOfOverflowing) {
  EXPECT_EQ(xpJson::parse("1e300", nullptr).int64Value(), INT64_MAX);
  EXPECT_EQ(xpJson::parse("-1e300", nullptr).int64Value(), INT64_MIN);
  EXPECT_EQ(xpJson::parse("99999999999999999999999", nullptr).int64Value(), INT64_MAX);
  EXPECT_EQ(xpJson::parse("3.9", nullptr).int64Value(), 3);
  // 4294967297 is 2^32 + 1, so intValue wraps to 1 where int64Value would clamp.
  EXPECT_EQ(xpJson::parse("4294967297", nullptr).intValue(), 1);  // low 32 bits
}

}  // namespace

// Each width's edges: the last value that fits reads whole, the next one is refused; a
// fraction truncates toward zero; a non-number reads as 0. The 32-bit truncating read takes
// what fits 32 bits signed or not, as its 32-bit pattern. Every edge comes once as an
// integer and once as a real number, whose range test is a separate comparison.
TEST(JsonRead, FixedWidthReadsRefuseNumbersThatDoNotFit) {
  const struct {
    const char* text;
    bool int32Fits, truncated32Fits, int64Fits;
    int64_t value;  // what each fitting read gives (the 32-bit one: its low 32 bits)
  } cases[] = {
      {"2147483647", true, true, true, 2147483647},
      {"2147483648", false, true, true, 2147483648},
      {"-2147483648", true, true, true, -2147483648LL},
      {"-2147483649", false, false, true, -2147483649LL},
      {"-1", true, true, true, -1},
      {"4294967295", false, true, true, 4294967295LL},
      {"4294967296", false, false, true, 4294967296LL},
      {"4294967298", false, false, true, 4294967298LL},
      {"9223372036854775807", false, false, true, INT64_MAX},
      {"9223372036854775808", false, false, false, 0},
      {"18446744073709551617", false, false, false, 0},
      {"-9223372036854775808", false, false, true, INT64_MIN},
      // Real numbers at the same edges.
      {"2147483647.0", true, true, true, 2147483647},
      {"2147483648.0", false, true, true, 2147483648},
      {"-2147483648.0", true, true, true, -2147483648LL},
      {"-2147483648.9", true, true, true, -2147483648LL},
      {"-2147483649.0", false, false, true, -2147483649LL},
      {"4294967295.5", false, true, true, 4294967295LL},
      {"4294967296.0", false, false, true, 4294967296LL},
      {"9223372036854775808.0", false, false, false, 0},
      {"-9223372036854775808.0", false, false, true, INT64_MIN},
      {"-1e19", false, false, false, 0},
      {"2.9", true, true, true, 2},
      {"-0.5", true, true, true, 0},
      {"-1.5", true, true, true, -1},
      {"1e300", false, false, false, 0},
      {"\"4294967296\"", true, true, true, 0},
      {"null", true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const xpJson v = xpJson::parse(c.text, nullptr);
    ASSERT_TRUE(v.isNumber() || v.isString() || v.isNull());
    // The start values differ from 0, so rows that read as 0, such as null and "-0.5", show that a
    // fitting read really stores its result.
    int32_t i32 = -1;
    uint32_t u32 = 1;
    int64_t i64 = -1;
    // Truncation comes before the range test: -2147483648.9 becomes -2147483648 and fits, while
    // -2147483649.0 is refused. A string or null counts as fitting, so true does not prove that a
    // number was there.
    EXPECT_EQ(v.readInt32(i32), c.int32Fits);
    EXPECT_EQ(v.readTruncated32(u32), c.truncated32Fits);
    EXPECT_EQ(v.readInt64(i64), c.int64Fits);
    // The outputs are compared just for reads that fit; what a refused read leaves in them is not
    // pinned here.
    if (c.int32Fits) {
      EXPECT_EQ(i32, c.value);
    }
    if (c.truncated32Fits) {
      // Going through uint64_t keeps the low 32 bits of a negative value: -1 becomes 4294967295.
      EXPECT_EQ(u32, static_cast<uint32_t>(static_cast<uint64_t>(c.value)));
    }
    if (c.int64Fits) {
      EXPECT_EQ(i64, c.value);
    }
  }
}
