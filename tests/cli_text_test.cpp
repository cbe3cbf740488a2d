// The host tool's pure text pieces, compiled in from cli/: what reaches a terminal or a log
// file (escaping), the cause a failure is given, and the locale rule.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "cli/xpFailureCause.h"
#include "cli/xpLocale.h"
#include "cli/xpTextFormat.h"
#include "support/TempDir.h"

namespace {

TEST(CliText, PrintableEscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text 100%", "plain text 100%"},
      {"a\tb\nc\r", "a\\tb\\nc\\r"},
      {std::string("\x00\x01\x1b[2J\x7f", 7), "\\x00\\x01\\x1b[2J\\x7f"},
      {"服务繁忙", "服务繁忙"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // four bytes, U+1F600
      {"\x8b\xd8\xc7", "\\x8b\\xd8\\xc7"},               // raw digest bytes
      {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // a UTF-16 surrogate
      {"\xc2\x85", "\\xc2\\x85"},                        // C1 control NEL
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // above U+10FFFF
      {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},               // cut short
      {"\xe6\x9c", "\\xe6\\x9c"},                        // cut short at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(xpTextFormat::printable(c.in), c.out);
  }
}

TEST(CliText, ShortFunctionKeepsClassAndMember) {
  EXPECT_EQ(xpTextFormat::shortFunction("void xpUploadTask::startUpload()"),
            "xpUploadTask::startUpload");
  EXPECT_EQ(xpTextFormat::shortFunction(
                "static void xpUploadTask::notifyTaskFinish(const std::string&, int)"),
            "xpUploadTask::notifyTaskFinish");
  EXPECT_EQ(xpTextFormat::shortFunction("main"), "main");
}

TEST(CliText, LocaleNamesStartingWithZhAreChinese) {
  EXPECT_TRUE(xpLocale::isChineseLocaleName("zh_CN.UTF-8"));
  EXPECT_TRUE(xpLocale::isChineseLocaleName("zh_TW"));
  EXPECT_FALSE(xpLocale::isChineseLocaleName("en_US.UTF-8"));
  EXPECT_FALSE(xpLocale::isChineseLocaleName("C"));
  EXPECT_FALSE(xpLocale::isChineseLocaleName(""));
  EXPECT_FALSE(xpLocale::isChineseLocaleName(nullptr));
}

TEST(CliText, EachKindOfCodeGetsItsCause) {
  TempDir dir;
  const std::string empty = dir.writeFileOfSize("empty", 0);
  const std::string full = dir.writeFileOfSize("full", 10);
  struct Case {
    int code;
    xpFailureCause::Context context;
    bool chinese;
    const char* cause;
  };
  const Case cases[] = {
      {100060, {full, "", 0}, false, "certificate is not trusted: pass --ca FILE"},
      {100060, {full, "", 0}, true, "证书不受信任"},
      {100028, {full, "", 0}, false, "timed out"},
      {100099, {full, "", 0}, false, "network failure (libcurl result 99)"},
      {200404, {full, "", 0}, false, "the server answered HTTP 404 Not Found"},
      {200599, {full, "", 0}, false, "the server answered HTTP 599"},
      {ENOENT, {full, "", 0}, false, "cannot open or read the file: No such file or directory"},
      {40002, {full, "upload key refused", 0}, false,
       "the server refused the upload: upload key refused"},
      {40002, {full, "", 0}, false, "the server refused the upload (code 40002)"},
      {10006, {full, "", EIO}, false, "cannot read the file: Input/output error"},
      {10006, {empty, "", 0}, false, "empty file: the service takes no empty files"},
      {10006, {dir.filePath("gone"), "", 0}, false, "No such file or directory"},
      {10006, {full, "", 0}, false, "could not be read in full"},
      {10008, {full, "", 0}, false, "channel data that cannot be used"},
      {-789, {full, "", 0}, false, "no file object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.cause);
    const std::string cause = xpFailureCause::explain(c.code, c.context, c.chinese);
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
  }
  EXPECT_EQ(xpFailureCause::explain(0, {full, "", 0}, false), "");
}

}  // namespace
