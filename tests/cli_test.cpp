// The xpupload tool as a user runs it: a child process with real files, talking to the
// reference server it embeds on 127.0.0.1. Its `sha` output is compared with the library's own
// calcSHA, computed in this process through the core.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/CoreFixture.h"
#include "xpRESTfulSDK.h"

namespace {

using ToolRun = ChildProcess::Result;

ToolRun runTool(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(120),
                const std::string& interruptOn = std::string()) {
  return ChildProcess::run(XPUPLOAD_CLI_PATH, args, timeout, interruptOn);
}

std::string hexLines(const std::vector<std::string>& list) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::string& entry : list) {
    for (unsigned char c : entry) {
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

class CliTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    initCore();
  }
  static std::vector<std::string> libraryList(const std::string& path) {
    return xpUploadSingleton<xpRESTfulSDK>::sharedInstance()->calcSHA(path);
  }
};

// Sizes around the 512 KiB block edge, where a list gains or loses an entry; an empty file
// has just the digest of nothing.
const int64_t kShaSizes[] = {0, 1, 524287, 524288, 524289, 3 * 524288 + 17};

TEST_F(CliTest, ShaPrintsTheLibrarysBlockStateList) {
  for (const char* mode : {"", "--background"}) {
    for (int64_t size : kShaSizes) {
      SCOPED_TRACE(std::string("mode '") + mode + "' size " + std::to_string(size));
      const std::string path = dir_.writeFileOfSize("f" + std::to_string(size), size);
      const std::vector<std::string> want = libraryList(path);
      ASSERT_FALSE(want.empty());
      std::vector<std::string> args{"sha"};
      if (*mode != '\0') args.push_back(mode);
      args.push_back(path);
      const ToolRun r = runTool(args);
      ASSERT_EQ(r.exitCode, 0) << r.describe();
      EXPECT_EQ(r.out, hexLines(want));
    }
  }
}

TEST_F(CliTest, ShaOfSeveralFilesHeadsEachListAndReportsTheUnreadableOne) {
  const std::string a = dir_.writeFileOfSize("a", 600000);
  const std::string b = dir_.writeFileOfSize("b", 10);
  const std::string missing = dir_.filePath("missing");
  const ToolRun r = runTool({"sha", a, missing, b});
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  EXPECT_EQ(r.out, "# " + a + "\n" + hexLines(libraryList(a)) + "# " + b + "\n" +
                       hexLines(libraryList(b)));
  EXPECT_NE(r.err.find("cannot hash " + missing), std::string::npos) << r.err;
}

TEST(CliUsage, BadCommandLinesExitWithStatusTwoAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{}, "missing command"},
      {{"frob", "x"}, "unknown command"},
      {{"put"}, "no FILE"},
      {{"put", "--server", "example.invalid:443", "f"}, "--key"},
      {{"put", "--proxy-password", "hunter2", "f"}, "never taken from the command line"},
      {{"put", "--proxy-user", "u", "f"}, "--proxy"},
      {{"put", "--proxy", "nohost", "f"}, "HOST:PORT"},
      {{"put", "--log-level", "loud", "f"}, "error, info or dev"},
      {{"put", "--uin", "12x", "f"}, "number"},
      {{"sha", "--json", "f"}, "for sha"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

}  // namespace
