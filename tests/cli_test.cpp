// The xpupload tool as a user runs it: a child process with real files, talking to the
// reference server it embeds on 127.0.0.1. Its `sha` output is compared with the library's own
// calcSHA, computed in this process through the core.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/CoreFixture.h"
#include "xpRESTfulSDK.h"
#include "xpUploadVersion.h"

namespace {

using ToolRun = ChildProcess::Result;

// Covers the tests that need no more than a time limit; one that wants the interrupt sent after a
// delay, as ShaStopsOnCtrlC does, fills the options itself and calls cli::run directly.
ToolRun runTool(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(120),
                const std::string& interruptOn = std::string()) {
  ChildProcess::Options o;
  o.timeout = timeout;
  o.interruptOn = interruptOn;
  return cli::run(args, o);
}

// Entries are raw digest bytes, not text, so each byte becomes two lowercase digits and each entry
// ends with a newline: the bytes 0x0a 0xff give "0aff" and a newline. An empty list gives an empty
// string.
std::string hexLines(const std::vector<std::string>& list) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::string& entry : list) {
    // The unsigned type matters: where plain char is signed, 0x8b would be negative and index in
    // front of the table. Here it gives digits[8] and digits[11], "8b".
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
  // The core is started before any test body, because libraryList() asks the SDK singleton in this
  // process for the expected digests.
  void SetUp() override {
    CoreFixture::SetUp();
    initCore();
  }
  // The expected side of the comparisons: the same file hashed here by the library, so a mismatch
  // points at how the child read the file or printed the list.
  static std::vector<std::string> libraryList(const std::string& path) {
    return xpUploadSingleton<xpRESTfulSDK>::sharedInstance()->calcSHA(path);
  }
};

// Sizes around the 512 KiB block edge, where a list gains or loses an entry; an empty file
// has just the digest of nothing.
const int64_t kShaSizes[] = {0, 1, 524287, 524288, 524289, 3 * 524288 + 17};

// Both ways of hashing are held to the same expected list, so --background may change how the work
// is done but not one byte of the output.
TEST_F(CliTest, ShaPrintsTheLibrarysBlockStateList) {
  for (const char* mode : {"", "--background"}) {
    for (int64_t size : kShaSizes) {
      SCOPED_TRACE(std::string("mode '") + mode + "' size " + std::to_string(size));
      const std::string path = dir_.writeFileOfSize("f" + std::to_string(size), size);
      const std::vector<std::string> want = libraryList(path);
      // An empty list would turn into an empty string, and a tool that printed nothing would then
      // pass.
      ASSERT_FALSE(want.empty());
      std::vector<std::string> args{"sha"};
      // The empty mode stands for no option at all; pushed as it is, it would reach the tool as an
      // argument of zero length.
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
  // The missing file stands between the two readable ones, so b's list on stdout proves that the
  // run goes on after a failure, while the status still ends up as 1.
  const ToolRun r = runTool({"sha", a, missing, b});
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  // The whole of stdout is compared: a heading goes before each list that was made, the missing
  // file gets none, and its complaint may appear only on stderr. With a single file, as in the
  // test above, no heading is expected.
  EXPECT_EQ(r.out, "# " + a + "\n" + hexLines(libraryList(a)) + "# " + b + "\n" +
                       hexLines(libraryList(b)));
  EXPECT_NE(r.err.find("cannot hash " + missing), std::string::npos) << r.err;
}

// Needs no fixture: the files named here are never created, and the complaint must be about the
// command line, with status 2 rather than the 1 of a file that cannot be hashed.
TEST(CliUsage, BadCommandLinesExitWithStatusTwoAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  // The pairs of cases for one option try both ends of its range and both spellings: --jobs 0 as
  // two words and --jobs=65 as one, either side of 1 to 64.
  const Case cases[] = {
      {{}, "missing command"},
      {{"frob", "x"}, "unknown command"},
      {{"put"}, "no FILE"},
      {{"put", "--server", "example.invalid:443", "f"}, "--key"},
      {{"put", "--proxy-password", "hunter2", "f"}, "never taken from the command line"},
      {{"put", "--proxy-user", "u", "f"}, "--proxy"},
      {{"put", "--proxy", "nohost", "f"}, "HOST:PORT"},
      {{"put", "--uin", "12x", "f"}, "number"},
      {{"sha", "--json", "f"}, "for sha"},
      {{"put", "--jobs", "0", "f"}, "--jobs wants a number from 1 to 64"},
      {{"put", "--jobs=65", "f"}, "--jobs wants a number from 1 to 64"},
      {{"put", "--lang", "fr", "f"}, "--lang wants en or zh"},
      {{"put", "--log-level", "loud", "f"}, "none, error, info or dev"},
      {{"put", "--follow", "d"}, "--follow applies to folders walked with -r"},
      {{"sha", "--log-file", "/nonexistent-dir/x.log", "f"},
       "cannot write the log file /nonexistent-dir/x.log: No such file or directory"},
      {{"put", "--limit-rate", "fast", "f"}, "--limit-rate wants bytes per second"},
      {{"put", "--limit-rate", "-1K", "f"}, "--limit-rate wants bytes per second"},
      {{"put", "--limit-rate", "5X", "f"}, "--limit-rate wants bytes per second"},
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

TEST_F(CliTest, ShaRefusesAFifoInsteadOfWaitingForAWriter) {
  const std::string fifo = dir_.filePath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* mode : {"", "--background"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args{"sha"};
    if (*mode != '\0') args.push_back(mode);
    args.push_back(fifo);
    // Opening a FIFO to read blocks until someone writes. The shorter limit turns such a hang into
    // a failed check after 30 seconds.
    const ToolRun r = runTool(args, std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, ShaStopsOnCtrlC) {
  // Sparse: 64 GiB of zeros cost no disk and take far longer to hash than the wait below.
  const std::string path = dir_.writeFileOfSize("huge", 0);
  // The 64 is widened before the shift, since 64 << 30 is 68719476736 and does not fit a 32-bit
  // int.
  ASSERT_EQ(::truncate(path.c_str(), int64_t{64} << 30), 0);
  for (const char* mode : {"", "--background"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args{"sha"};
    if (*mode != '\0') args.push_back(mode);
    args.push_back(path);
    ChildProcess::Options o;
    o.timeout = std::chrono::seconds(60);
    o.interruptAfter = std::chrono::milliseconds(500);
    const ToolRun r = cli::run(args, o);
    // If the child had ended within the 500 ms, the checks below would say nothing about an
    // interrupt, so the test stops here.
    ASSERT_TRUE(r.interruptSent) << r.describe();
    EXPECT_FALSE(r.timedOut);
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.exitCode, 130) << r.describe();
    // A list cut short must not be printed, or a script reading stdout could take it for the whole
    // digest list.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("interrupted while hashing"), std::string::npos) << r.err;
  }
}

TEST(CliVersion, ToolAndServerPrintTheLibrarysVersion) {
  const ToolRun tool = runTool({"--version"});
  EXPECT_EQ(tool.exitCode, 0);
  // The libcurl and TLS stack are those the process runs with, as libcurl reports them.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // Compared whole, so the tool and this test must run with the same libcurl and TLS library; a
  // child that loaded another copy with a different version fails here.
  EXPECT_EQ(tool.out, std::string("xpupload ") + XPUPLOAD_VERSION_STRING + "\nlibrary " +
                          XPUPLOAD_VERSION_STRING + ", libcurl " + curl->version + ", TLS " +
                          curl->ssl_version + "\n");
  EXPECT_NE(tool.out.find("TLS OpenSSL/"), std::string::npos) << tool.out;
  const ToolRun server = ChildProcess::run(XPUPLOAD_SERVER_PATH, {"--version"});
  EXPECT_EQ(server.exitCode, 0);
  EXPECT_EQ(server.out, std::string("xpupload-server ") + XPUPLOAD_VERSION_STRING + "\n");
}

TEST(ServerCommandLine, PortsOutsideTheRangeAreRefusedAndNameEqualsValueIsTaken) {
  for (const char* bad : {"--port=70000", "--port=-1", "--report-port=65536", "--port=8x"}) {
    SCOPED_TRACE(bad);
    // A server that took the port would serve until the bound; keep it short.
    const ToolRun r = ChildProcess::run(XPUPLOAD_SERVER_PATH, {bad}, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_NE(r.err.find("wants a number from"), std::string::npos) << r.err;
  }
  // The same refusal with name and value as two words, so both spellings go through the range
  // check.
  const ToolRun split =
      ChildProcess::run(XPUPLOAD_SERVER_PATH, {"--port", "70000"}, std::chrono::seconds(20));
  EXPECT_EQ(split.exitCode, 2) << split.describe();
  // The valid counterpart: port 0 lets the system pick a free port, and -1, refused for --port
  // above, is accepted for --report-port. The server runs until it is interrupted, which happens
  // once it has printed its https port.
  const ToolRun good = ChildProcess::run(XPUPLOAD_SERVER_PATH, {"--port=0", "--report-port=-1"},
                                         std::chrono::seconds(60), "https-port=");
  ASSERT_TRUE(good.interruptSent) << good.describe();
  // Being interrupted is the normal end of a server, hence 0 here and not the 130 the tool gives.
  EXPECT_EQ(good.exitCode, 0) << good.describe();
  // Without a report endpoint the server names port 0.
  EXPECT_NE(good.out.find("report-port=0 "), std::string::npos) << good.out;
}

}  // namespace
