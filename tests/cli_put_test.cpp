// `xpupload put` end to end: the tool as a child process uploads real files over HTTPS to the
// reference server it embeds on 127.0.0.1 (fresh CA, real verification), and checks the
// server's stored copy against the source's SHA-1 itself.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/xpTinyProxy.h"

namespace {

using ToolRun = ChildProcess::Result;

ToolRun runTool(const std::vector<std::string>& args, const std::string& interruptOn = "") {
  ChildProcess::Options o;
  o.timeout = std::chrono::seconds(180);
  o.interruptOn = interruptOn;
  return cli::run(args, o);
}

using cli::events;
using cli::has;

class CliPutTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(CliPutTest, UploadsAndVerifiesFilesAroundTheBlockEdges) {
  const int64_t sizes[] = {1, 524287, 524288, 524289, 3 * 524288 + 5, 9 * 1024 * 1024 + 3};
  for (int64_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = dir_.writeFileOfSize("f" + std::to_string(size), size);
    const ToolRun r = runTool({"put", path});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(has(r.out, "verified: the server's stored copy has SHA-1")) << r.out;
    EXPECT_TRUE(has(r.out, "summary: 1 file(s), 1 uploaded, 0 failed")) << r.out;
  }
}

TEST_F(CliPutTest, SeveralFilesInOneRunAndAMissingOrEmptyOneFailsTheRun) {
  const std::string a = dir_.writeFileOfSize("a", 2 * 524288);
  const std::string b = dir_.writeFileOfSize("b", 700000);
  const std::string missing = dir_.filePath("missing");
  const std::string empty = dir_.writeFileOfSize("empty", 0);
  const ToolRun ok = runTool({"put", a, b});
  ASSERT_EQ(ok.exitCode, 0) << ok.describe();
  EXPECT_TRUE(has(ok.out, "summary: 2 file(s), 2 uploaded, 0 failed")) << ok.out;

  const ToolRun bad = runTool({"put", a, missing, b, empty});
  EXPECT_EQ(bad.exitCode, 1) << bad.describe();
  EXPECT_TRUE(has(bad.out, "summary: 4 file(s), 2 uploaded, 2 failed")) << bad.out;
  EXPECT_TRUE(has(bad.out, "  " + missing + ": cannot open: No such file or directory\n"))
      << bad.out;
  // The service takes no empty files: refused before the library sees it.
  EXPECT_TRUE(has(bad.out, "  " + empty + ": empty file: the service takes no empty files\n"))
      << bad.out;
}

TEST_F(CliPutTest, AWrongKeyIsRefusedWithTheServersCodeAndAMessage) {
  const std::string path = dir_.writeFileOfSize("k", 600000);
  struct Case {
    const char* language;
    const char* cause;
  };
  for (const Case& c :
       {Case{"", ": FAILED: the server refused the upload: upload key refused (code 40002)\n"},
        Case{"--english",
             ": FAILED: the server refused the upload: upload key refused (code 40002)\n"},
        Case{"--lang=zh", "：失败：服务器拒绝了上传：upload key refused（代码 40002）\n"}}) {
    SCOPED_TRACE(std::string("language '") + c.language + "'");
    std::vector<std::string> args{"put", "--key", "not-the-derived-key", path};
    if (*c.language != '\0') args.insert(args.begin() + 1, c.language);
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // 40002 and its text are the reference server's refusal of an upload key; the library
    // hands the host the code and logs the server's text, which the tool shows as the cause.
    EXPECT_TRUE(has(r.err, path + c.cause)) << r.err;
    EXPECT_FALSE(has(r.err, "retmsg=")) << r.err;
    EXPECT_FALSE(has(r.out, "verified"));
  }
}

TEST_F(CliPutTest, JsonShowsTheLibrarysFiguresAndTheVerifiedResult) {
  // Delayed answers stretch the upload past the library's 200 ms progress period.
  const std::string path = dir_.writeFileOfSize("j", 64 * 524288 + 1);
  const ToolRun r = runTool({"put", "--json", "--embedded-delay-ms", "60", path});
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  int progress = 0;
  bool result = false, summary = false;
  for (const nlohmann::json& e : events(r.out)) {
    ASSERT_TRUE(e.is_object()) << r.out;
    const std::string kind = e.value("event", "");
    if (kind == "progress") {
      ++progress;
      for (const char* member : {"uploadedSize", "speed", "exSpeed", "gainSpeed", "flowState"}) {
        EXPECT_TRUE(e.contains(member)) << e.dump();
      }
      EXPECT_LE(e.value("uploadedSize", int64_t{-1}), e.value("fileSize", int64_t{0}));
    } else if (kind == "result") {
      result = true;
      EXPECT_EQ(e.value("code", -1), 0);
      EXPECT_TRUE(e.value("verified", false));
      EXPECT_EQ(e.value("fileSize", int64_t{0}), 64 * 524288 + 1);
    } else if (kind == "summary") {
      summary = true;
      EXPECT_EQ(e.value("ok", 0), 1);
      EXPECT_EQ(e.value("failed", -1), 0);
    }
  }
  EXPECT_GT(progress, 0) << r.out;
  EXPECT_TRUE(result && summary) << r.out;
}

// The limit reaches the library (the upload cannot be faster) and the summary names it.
TEST_F(CliPutTest, LimitRateCapsTheUploadAndShowsInTheSummary) {
  const std::string path = dir_.writeFileOfSize("capped", 3 * 524288);
  const auto start = std::chrono::steady_clock::now();
  const ToolRun r = runTool({"put", "--limit-rate", "1M", path});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  EXPECT_TRUE(has(r.out, "summary: 1 file(s), 1 uploaded, 0 failed")) << r.out;
  EXPECT_TRUE(has(r.out, "/s), rate limit 1.00 MiB/s")) << r.out;
  EXPECT_GE(seconds, 1.0);  // 1.5 MiB at 1 MiB/s, less one packet's burst

  const std::string small = dir_.writeFileOfSize("small", 1000);
  const ToolRun j = runTool({"put", "--json", "--limit-rate", "1.5K", small});
  ASSERT_EQ(j.exitCode, 0) << j.describe();
  bool sawSummary = false;
  for (const nlohmann::json& e : events(j.out)) {
    if (e.value("event", "") != "summary") continue;
    sawSummary = true;
    EXPECT_EQ(e.value("rateLimit", 0), 1536);
  }
  EXPECT_TRUE(sawSummary) << j.out;
}

TEST_F(CliPutTest, CtrlCHalfWayStopsTheUploadCleanly) {
  // The delayed answers keep the upload going for seconds, so the interrupt lands mid-file.
  const std::string path = dir_.writeFileOfSize("big", 128 * 524288);
  const ToolRun r = runTool({"put", "--json", "--embedded-delay-ms", "50", path},
                            "\"event\":\"progress\"");
  ASSERT_TRUE(r.interruptSent) << r.describe();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.termSignal, 0) << r.describe();
  EXPECT_EQ(r.exitCode, 130) << r.describe();
  bool sawSummary = false;
  for (const nlohmann::json& e : events(r.out)) {
    ASSERT_TRUE(e.is_object()) << r.out;
    if (e.value("event", "") == "summary") {
      sawSummary = true;
      EXPECT_TRUE(e.value("interrupted", false));
      EXPECT_EQ(e.value("ok", -1), 0);
    }
  }
  EXPECT_TRUE(sawSummary) << r.out;
}

TEST_F(CliPutTest, CtrlCWithTwoFilesInFlightPrintsOneLinePerStoppedFile) {
  const std::string a = dir_.writeFileOfSize("one", 128 * 524288);
  const std::string b = dir_.writeFileOfSize("two", 128 * 524288 + 1);
  // Plain output prints its first progress line after two seconds, when both are uploading.
  ChildProcess::Options o;
  o.timeout = std::chrono::seconds(180);
  o.interruptOn = "progress: ";
  const ToolRun r = cli::run({"put", "--jobs", "2", "--embedded-delay-ms", "50", a, b}, o);
  ASSERT_TRUE(r.interruptSent) << r.describe();
  EXPECT_EQ(r.exitCode, 130) << r.describe();
  EXPECT_TRUE(has(r.out, a + ": stopped (interrupted)\n")) << r.out;
  EXPECT_TRUE(has(r.out, b + ": stopped (interrupted)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "summary: 2 file(s), 0 uploaded, 2 failed (interrupted)")) << r.out;
}

TEST_F(CliPutTest, ASecondCtrlCEndsAtOnceAndLeavesNoServerDirectoryBehind) {
  const std::string path = dir_.writeFileOfSize("big", 128 * 524288);
  ChildProcess::Options o;
  o.timeout = std::chrono::seconds(60);
  o.interruptOn = "\"event\":\"progress\"";
  o.interrupts = 2;
  // Its output unread, the tool cannot finish the first stop before the second signal comes;
  // the slower answers keep the upload going until its progress has filled the pipe.
  o.holdOutputForInterrupts = true;
  const ToolRun r = cli::run({"put", "--json", "--embedded-delay-ms", "200", path}, o);
  ASSERT_TRUE(r.interruptSent) << r.describe();
  EXPECT_EQ(r.exitCode, 130) << r.describe();
  EXPECT_TRUE(has(r.err, "interrupted again: leaving at once")) << r.err;
  EXPECT_FALSE(has(r.out, "\"event\":\"summary\"")) << r.out;
  std::string serverDir;
  for (const nlohmann::json& e : events(r.out)) {
    if (e.is_object() && e.value("event", "") == "server") {
      const std::string ca = e.value("ca", "");
      serverDir = ca.substr(0, ca.rfind('/'));
    }
  }
  ASSERT_FALSE(serverDir.empty()) << r.out;
  struct stat st {};
  EXPECT_NE(::stat(serverDir.c_str(), &st), 0) << serverDir << " is still there";
}

TEST_F(CliPutTest, ThroughAnAuthenticatingProxyWithThePasswordFromTheEnvironment) {
  const std::string password = "pr0xy-s3cret-4d1c";
  xpTinyProxy proxy("tooluser", password);
  ASSERT_TRUE(proxy.running()) << proxy.logText();
  const std::string path = dir_.writeFileOfSize("p", 3 * 524288 + 9);
  const std::string where = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* password;
    bool uploads;
  };
  for (const Case& c : {Case{password.c_str(), true}, Case{"wrong-password", false}}) {
    SCOPED_TRACE(std::string("password ") + c.password);
    setenv("XPUPLOAD_PROXY_PASSWORD", c.password, 1);
    const ToolRun r = runTool({"put", "--proxy", where, "--proxy-user", "tooluser",
                               "--log-level", "dev", path});
    unsetenv("XPUPLOAD_PROXY_PASSWORD");
    if (c.uploads) {
      EXPECT_EQ(r.exitCode, 0) << r.describe() << proxy.logText();
      EXPECT_TRUE(has(r.out, "verified")) << r.out;
      EXPECT_TRUE(has(proxy.logText(), "CONNECT")) << proxy.logText();
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.describe();
      EXPECT_TRUE(has(r.err, path + ": FAILED: the proxy refused the credentials")) << r.err;
    }
    // Not even the developer trace may show the proxy password.
    EXPECT_FALSE(has(r.out + r.err, c.password));
  }
}

}  // namespace
