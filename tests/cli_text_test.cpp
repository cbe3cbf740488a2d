// The host tool's pure text pieces, compiled in from cli/: what reaches a terminal or a log
// file (escaping), the cause a failure is given, and the locale rule.
#include <algorithm>
#include <cerrno>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cli/xpCertificateCheck.h"
#include "cli/xpFailureCause.h"
#include "cli/xpLocale.h"
#include "cli/xpTextFormat.h"
#include "cli/xpToolText.h"
#include "support/TempDir.h"
#include "xpupload.h"

namespace {

// Each input is compared with its whole escaped form. Tab, newline and carriage return get their
// short escapes, other control bytes and each byte of a malformed sequence become \x with two
// lowercase hex digits, and well-formed text, the percent sign included, passes unchanged.
TEST(CliText, PrintableEscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  struct Case {
    // Both are std::string because one input starts with a zero byte, where a plain C string would
    // end. That row gives its length by hand: three control bytes, the three characters [2J and 7f
    // make 7, so the count must change along with the bytes.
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
    // The escaped form labels the case, so a failure report carries no raw control bytes.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(xpTextFormat::printable(c.in), c.out);
  }
}

// Each edge of each length: the first and last valid forms kept, the overlong, surrogate
// and out-of-range ones beside them taken as bytes (isUtf8 false, so JSON adds "fileHex").
TEST(CliText, EveryEdgeOfAUtf8SequenceIsTold) {
  struct Case {
    // A plain C string is enough here as long as no row holds a zero byte.
    const char* in;
    bool valid;
    const char* what;
  };
  const Case cases[] = {
      {"\xc1\xbf", false, "overlong two bytes (U+007F)"},
      {"\xc2\xa0", true, "first printable two-byte form, U+00A0"},
      {"\xdf\xbf", true, "last two-byte form, U+07FF"},
      {"\xe0\x80\xaf", false, "overlong three bytes ('/')"},
      {"\xe0\x9f\xbf", false, "overlong three bytes (U+07FF)"},
      {"\xe0\xa0\x80", true, "first three-byte form, U+0800"},
      {"\xed\x9f\xbf", true, "last before the surrogates, U+D7FF"},
      {"\xed\xa0\x80", false, "first surrogate, U+D800"},
      {"\xed\xbf\xbf", false, "last surrogate, U+DFFF"},
      {"\xee\x80\x80", true, "first after the surrogates, U+E000"},
      {"\xef\xbf\xbf", true, "last three-byte form, U+FFFF"},
      {"\xf0\x8f\xbf\xbf", false, "overlong four bytes (U+FFFF)"},
      {"\xf0\x90\x80\x80", true, "first four-byte form, U+10000"},
      {"\xf4\x8f\xbf\xbf", true, "last code point, U+10FFFF"},
      {"\xf4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xf5\x80\x80\x80", false, "lead byte past F4"},
      {"\xe6\x96\x41", false, "a third byte that is no continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = c.in;
    // The ASCII letters on both sides keep the sequence away from the ends of the string: the
    // check must find its start after a and be back in step at z. The answer is for the whole
    // string, so one bad sequence makes it false.
    EXPECT_EQ(xpTextFormat::isUtf8("a" + in + "z"), c.valid);
    const std::string shown = xpTextFormat::printable(in);
    if (c.valid) {
      EXPECT_EQ(shown, in);
    } else {
      // Only the start is compared, which shows that the lead byte itself was escaped. The rest
      // differs from row to row: in the last one the third byte is a plain ASCII letter.
      EXPECT_EQ(shown.substr(0, 2), "\\x") << shown;
    }
  }
}

// The result drops the return type, static and the parameter list. In the second signature the
// last space lies inside the parameter list, before int, so a search for it over the whole text
// would give the wrong piece. A name with neither spaces nor parentheses comes back as it is.
TEST(CliText, ShortFunctionKeepsClassAndMember) {
  EXPECT_EQ(xpTextFormat::shortFunction("void xpUploadTask::startUpload()"),
            "xpUploadTask::startUpload");
  EXPECT_EQ(xpTextFormat::shortFunction(
                "static void xpUploadTask::notifyTaskFinish(const std::string&, int)"),
            "xpUploadTask::notifyTaskFinish");
  EXPECT_EQ(xpTextFormat::shortFunction("main"), "main");
}

// The prefix alone decides, with or without a region's encoding behind it. Null and the empty
// string count as not Chinese, so the result of getenv for an unset variable is a valid argument.
TEST(CliText, LocaleNamesStartingWithZhAreChinese) {
  EXPECT_TRUE(xpLocale::isChineseLocaleName("zh_CN.UTF-8"));
  EXPECT_TRUE(xpLocale::isChineseLocaleName("zh_TW"));
  EXPECT_FALSE(xpLocale::isChineseLocaleName("en_US.UTF-8"));
  EXPECT_FALSE(xpLocale::isChineseLocaleName("C"));
  EXPECT_FALSE(xpLocale::isChineseLocaleName(""));
  EXPECT_FALSE(xpLocale::isChineseLocaleName(nullptr));
}

// Sets only the fields that the table of codes below varies; the certificate and proxy fields keep
// their defaults. An osError of 0 means that no system error was recorded.
xpFailureCause::Context context(const std::string& path, const std::string& serverMessage,
                                int osError) {
  xpFailureCause::Context c;
  c.path = path;
  c.serverMessage = serverMessage;
  c.osError = osError;
  return c;
}

// The ranges show in the rows: 100099 is reported as libcurl result 99, 200404 as HTTP 404, and a
// small value such as ENOENT as the system's own error text. 40002 quotes the server's message
// when there is one and falls back to the bare code when it is empty.
TEST(CliText, EachKindOfCodeGetsItsCause) {
  TempDir dir;
  // Real files are needed because code 10006 alone does not settle the cause: a recorded EIO is
  // named, and without one an empty file, a missing file and a readable file of 10 bytes each get
  // a different text.
  const std::string empty = dir.writeFileOfSize("empty", 0);
  const std::string full = dir.writeFileOfSize("full", 10);
  struct Case {
    int code;
    xpFailureCause::Context context;
    bool chinese;
    const char* cause;
  };
  const Case cases[] = {
      {100060, context(full, "", 0), false, "certificate is not trusted: pass --ca FILE"},
      {100060, context(full, "", 0), true, "证书不受信任"},
      {100028, context(full, "", 0), false, "timed out"},
      {100099, context(full, "", 0), false, "network failure (libcurl result 99)"},
      {200404, context(full, "", 0), false, "the server answered HTTP 404 Not Found"},
      {200599, context(full, "", 0), false, "the server answered HTTP 599"},
      {ENOENT, context(full, "", 0), false, "cannot open or read the file: No such file or directory"},
      {40002, context(full, "upload key refused", 0), false,
       "the server refused the upload: upload key refused"},
      {40002, context(full, "", 0), false, "the server refused the upload (code 40002)"},
      {10006, context(full, "", EIO), false, "cannot read the file: Input/output error"},
      {10006, context(empty, "", 0), false, "empty file: the service takes no empty files"},
      {10006, context(dir.filePath("gone"), "", 0), false, "No such file or directory"},
      {10006, context(full, "", 0), false, "could not be read in full"},
      {10008, context(full, "", 0), false, "channel data that cannot be used"},
      {-789, context(full, "", 0), false, "no file object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.cause);
    const std::string cause = xpFailureCause::explain(c.code, c.context, c.chinese);
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
  }
  // Compared in full, since a search for an empty string would succeed in any text.
  EXPECT_EQ(xpFailureCause::explain(0, context(full, "", 0), false), "");
}

// Certificates and proxies: the same libcurl code, different fixes.
TEST(CliText, CertificateAndProxyFailuresNameTheirOwnFix) {
  // The fixed server name lets the name mismatch row check that the cause quotes it.
  auto with = [](xpCertificateProblem problem, const std::string& transportError,
                 bool proxyUser) {
    xpFailureCause::Context c;
    c.path = "f";
    c.certificate = problem;
    c.transportError = transportError;
    c.serverName = "files.example";
    c.proxyUserGiven = proxyUser;
    return c;
  };
  // libcurl's error text for a proxy that answered CONNECT with 407 or 401.
  const std::string tunnel407 = "CONNECT tunnel failed, response 407";
  const std::string tunnel401 = "CONNECT tunnel failed, response 401";
  struct Case {
    const char* name;
    int code;
    xpFailureCause::Context context;
    const char* cause;
    // Checked in both directions: the --ca advice must appear for an untrusted or undetermined
    // certificate, and must be absent for an expired one, where another CA file would not help.
    bool mentionsCa;
  };
  // Code 100056 stands in three rows with three causes. The transport error text separates a
  // proxy's refusal from a plain reset, and whether a proxy user was given separates refused
  // credentials from missing ones.
  const Case cases[] = {
      {"unknown CA", 100060, with(xpCertificateProblem::untrusted, "", false),
       "not trusted: pass --ca FILE", true},
      {"not told", 100060, with(xpCertificateProblem::unknown, "", false),
       "not trusted: pass --ca FILE", true},
      {"expired", 100060, with(xpCertificateProblem::outsideValidity, "", false),
       "outside its validity period", false},
      {"other name", 100060, with(xpCertificateProblem::nameMismatch, "", false),
       "not issued for the name files.example", false},
      {"wrong proxy password", 100056, with(xpCertificateProblem::unknown, tunnel407, true),
       "the proxy refused the credentials (HTTP 407)", false},
      {"no proxy user", 100056, with(xpCertificateProblem::unknown, tunnel401, false),
       "the proxy asks for credentials (HTTP 401)", false},
      {"a reset", 100056, with(xpCertificateProblem::unknown, "Recv failure: Connection reset by peer", false),
       "receiving data from the server failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cause = xpFailureCause::explain(c.code, c.context, false);
    EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    EXPECT_EQ(cause.find("--ca FILE") != std::string::npos, c.mentionsCa) << cause;
  }
}

// The library's finding of which check failed names the tool's cause; where it did not tell,
// nothing is assumed (the tool then asks the server, CertificateProbe...).
TEST(CliText, CertificateProblemFromTheLibrarysCheck) {
  struct Case {
    int check;
    xpCertificateProblem problem;
  };
  const Case cases[] = {
      {XPUPLOAD_TLS_UNTRUSTED, xpCertificateProblem::untrusted},
      {XPUPLOAD_TLS_EXPIRED, xpCertificateProblem::outsideValidity},
      {XPUPLOAD_TLS_NAME_MISMATCH, xpCertificateProblem::nameMismatch},
      {XPUPLOAD_TLS_OTHER, xpCertificateProblem::unknown},
      {XPUPLOAD_TLS_NONE, xpCertificateProblem::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    // OTHER and NONE both end as unknown.
    EXPECT_EQ(xpCertificateCheck::fromLibrary(c.check), c.problem);
  }
}

// Every text has both languages with the same placeholders, and the Chinese one is Chinese.
TEST(CliText, EveryToolTextHasBothLanguagesWithTheSamePlaceholders) {
  // Collects the digits of {1} to {9} and sorts them, so the two languages may order their
  // placeholders differently but must use each equally often: "{2} of {1}" gives 12, as "{1} {2}"
  // does, while "{1} {1}" gives 11.
  auto placeholders = [](const std::string& text) {
    std::string found;
    // The addition stays on the left because size() is unsigned: size() - 2 would wrap round for a
    // text shorter than two characters.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
      if (text[i] == '{' && text[i + 2] == '}' && text[i + 1] >= '1' && text[i + 1] <= '9') {
        found += text[i + 1];
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  // Relies on the ids running from 0 without gaps and on count being the last, so a newly added
  // text is checked here without a change to the test.
  for (int i = 0; i < static_cast<int>(xpText::count); ++i) {
    SCOPED_TRACE("text id " + std::to_string(i));
    const std::string english = xpToolText::raw(static_cast<xpText>(i), false);
    const std::string chinese = xpToolText::raw(static_cast<xpText>(i), true);
    EXPECT_FALSE(english.empty());
    EXPECT_NE(english, chinese);
    EXPECT_EQ(placeholders(english), placeholders(chinese)) << english << " / " << chinese;
    // A Chinese text holds at least one CJK character (three bytes starting 0xe3..0xe9) or
    // is only punctuation around its placeholders.
    bool cjk = false;
    // The unsigned type matters: where char is signed, these bytes would be negative and never
    // reach 0xe3.
    for (unsigned char c : chinese) cjk = cjk || (c >= 0xe3 && c <= 0xe9);
    // Without a CJK character, one lowercase ASCII letter is enough to fail, which catches an
    // English text left in the Chinese column; "{1}: {2}" passes.
    EXPECT_TRUE(cjk || chinese.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
        << chinese;
  }
  // The language is passed in, so these two results can be compared in full whatever the locale of
  // the machine.
  EXPECT_EQ(xpToolText::sayIn(false, xpText::resultUploaded, {"a", "1 B", "2 s", "3 B/s"}),
            "a: uploaded 1 B in 2 s (3 B/s)");
  // The second argument is already Chinese: arguments are inserted as given, so the caller must
  // supply them in the right language.
  EXPECT_EQ(xpToolText::sayIn(true, xpText::optBadValue, {"--jobs", "需要 1 到 64 之间的数", "0"}),
            "--jobs 需要 1 到 64 之间的数，收到“0”");
}

}  // namespace
