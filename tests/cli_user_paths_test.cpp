// The xpupload tool on the paths a new user walks: every failure names its cause in plain
// words (and in the locale's language), files that cannot be used are refused before any
// server starts, the terminal carries no library log line unless asked while --log-file gets
// every line, statistics go only to a host the user named, the uin and the test path reach
// the server as given, and folders upload in parallel.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/xpReferenceServer.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/UploadFixture.h"

namespace {

using cli::has;
using cli::hasLogLine;

const char kServerStarted[] = "reference server on https://";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "2026-12-24 13:01:29.123 RSSDKOG_INFO tid=42 SOURCE:LINE FUNCTION: MESSAGE"
bool isLogFileLine(const std::string& line) {
  const std::string stamp = "0000-00-00 00:00:00.000 ";
  if (line.size() < stamp.size()) return false;
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (stamp[i] == '0' ? !digit : line[i] != stamp[i]) return false;
  }
  std::istringstream rest(line.substr(stamp.size()));
  std::string level, thread, where;
  rest >> level >> thread >> where;
  const size_t colon = where.rfind(':');
  return (level == "RSSDKOG_ERROR" || level == "RSSDKOG_INFO" || level == "RSSDKOG_DEV") &&
         thread.rfind("tid=", 0) == 0 && thread.size() > 4 &&
         thread.find_first_not_of("0123456789", 4) == std::string::npos &&
         colon != std::string::npos && colon + 1 < where.size() &&
         where.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

// A reference server in this process, for the runs that name --server.
class OwnServer {
 public:
  explicit OwnServer(xpReferenceServer::Options options = xpReferenceServer::Options())
      : server_(std::make_unique<xpReferenceServer>(options)) {
    started_ = server_->start(&error_);
  }
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  xpReferenceServer& operator*() { return *server_; }
  xpReferenceServer* operator->() { return server_.get(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_->httpsPort()); }

 private:
  std::unique_ptr<xpReferenceServer> server_;
  std::string error_;
  bool started_ = false;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int closedPort() {
  xpReferenceServer probe{xpReferenceServer::Options()};
  if (!probe.start()) return 1;
  const int port = probe.httpsPort();
  probe.stop();
  return port;
}

struct Digest : UploadFixture {
  using UploadFixture::fileSha1Hex;
};

class CliUserPathsTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Files that cannot be used fail with their cause, and when none is left no server starts.
TEST_F(CliUserPathsTest, UnusableFilesAreRefusedWithTheirCauseBeforeAnyServerStarts) {
  const std::string fifo = dir_.filePath("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::vector<std::string> env;
    const char* cause;
    const char* summary = "summary: 1 file(s), 0 uploaded, 1 failed";
  };
  const std::string empty = dir_.writeFileOfSize("empty.bin", 0);
  const char* zhSummary = "汇总：1 个文件，0 个已上传，1 个失败";
  const Case cases[] = {
      {dir_.filePath("missing"), {}, ": FAILED: cannot open: No such file or directory"},
      {dir_.path(), {}, ": FAILED: is a folder: pass -r to upload the files in it"},
      {empty, {}, ": FAILED: empty file: the service takes no empty files"},
      {fifo, {}, ": FAILED: not a regular file (a FIFO, device or socket)"},
      {empty, {"LANG=zh_CN.UTF-8"}, "：失败：空文件：服务不接受空文件", zhSummary},
      {empty, {"LC_ALL=zh_TW.UTF-8", "LANG=en_US.UTF-8"}, "：失败：空文件：服务不接受空文件",
       zhSummary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + (c.env.empty() ? "" : c.env[0]));
    ChildProcess::Options o;
    o.timeout = std::chrono::seconds(60);
    o.environment = c.env;
    const cli::Run r = cli::run({"put", c.path}, o);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(has(r.err, c.path + c.cause)) << r.err;
    EXPECT_TRUE(has(r.out, c.summary)) << r.out;
    EXPECT_FALSE(has(r.out, kServerStarted)) << r.out;
    EXPECT_FALSE(hasLogLine(r.err)) << r.err;
  }
}

TEST_F(CliUserPathsTest, LangOptionAndItsEnglishAliasOverrideTheLocale) {
  const std::string empty = dir_.writeFileOfSize("empty.bin", 0);
  struct Case {
    std::vector<std::string> args;
    const char* env;
    const char* cause;
  };
  const Case cases[] = {
      {{"put", "--lang", "en", empty}, "LANG=zh_CN.UTF-8", "empty file: the service takes"},
      {{"put", "--english", empty}, "LANG=zh_CN.UTF-8", "empty file: the service takes"},
      {{"put", "--lang=zh", empty}, "LANG=C", "空文件：服务不接受空文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ChildProcess::Options o;
    o.environment = {c.env};
    const cli::Run r = cli::run(c.args, o);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(has(r.out, c.cause)) << r.out;
  }
}

// Transport and HTTP failures from servers this test runs, each with its plain cause, the
// library's code and message kept beside it, and no log line on the terminal.
TEST_F(CliUserPathsTest, NetworkFailuresNameTheirCauseInPlainWords) {
  OwnServer tls;
  ASSERT_TRUE(tls.started()) << tls.error();
  xpReferenceServer::Options failing;
  xpReferenceServer::FaultRule hangUp;
  ASSERT_TRUE(xpReferenceServer::parseFaultRule("control:close:1:100", hangUp));
  failing.faults.rules.push_back(hangUp);
  OwnServer broken(failing);
  ASSERT_TRUE(broken.started()) << broken.error();
  const std::string file = dir_.writeFileOfSize("f.bin", 600000);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cause;
  };
  const Case cases[] = {
      {"no --ca", {"--server", tls.host(), "--key", "k"},
       ": FAILED: the server's certificate is not trusted: pass --ca FILE with the CA "
       "certificate that signed it (code 100060 XPUPLOAD_ERR_TLS_UNTRUSTED)\n"},
      {"closed port", {"--server", "127.0.0.1:" + std::to_string(closedPort()), "--key", "k"},
       ": FAILED: could not connect: nothing accepts connections at that address and port"},
      {"wrong key", {"--server", tls.host(), "--ca", tls->caPemPath(), "--key", "nope"},
       ": FAILED: the server refused the upload: upload key refused (code 40002)"},
      {"hang-up", {"--server", broken.host(), "--ca", broken->caPemPath(), "--key", "k"},
       ": FAILED: the server's answer was cut off: the connection closed before it was "
       "complete (code 100018 XPUPLOAD_ERR_TRANSPORT)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One try: the causes are the same after retries (cli_outage_test covers those).
    std::vector<std::string> args{"put", "--retries", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    const cli::Run r = cli::run(args);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(has(r.err, file + c.cause)) << r.err;
    EXPECT_FALSE(hasLogLine(r.err)) << r.err;
  }
}

// The default level keeps the terminal free of library lines; --log-level brings them back;
// --log-file has every line of every level with time, level and thread, all printable.
TEST_F(CliUserPathsTest, LogLinesStayOffTheTerminalAndTheLogFileHasThemAll) {
  const std::string file = dir_.writeFileOfSize("f.bin", 3 * 524288 + 7);
  const std::string log = dir_.filePath("run.log");
  const cli::Run quiet = cli::run({"put", "--log-file", log, file});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.describe();
  EXPECT_FALSE(hasLogLine(quiet.out + quiet.err)) << quiet.err;

  const std::string text = readAll(log);
  std::set<std::string> levels;
  std::istringstream lines(text);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    ASSERT_TRUE(isLogFileLine(l)) << l;
    levels.insert(l.substr(24, l.find(' ', 24) - 24));
    for (unsigned char c : l) ASSERT_TRUE(c >= 0x20 && c != 0x7f) << l;
  }
  EXPECT_GT(count, 10);
  // A whole upload logs at the info and developer levels; the statistics record, with raw
  // digest bytes in it, is one of the info lines.
  EXPECT_TRUE(levels.count("RSSDKOG_INFO") && levels.count("RSSDKOG_DEV")) << text;
  EXPECT_TRUE(has(text, "\\x")) << "no escaped byte in the log";

  const std::string missing = dir_.filePath("gone.bin");
  const cli::Run failing = cli::run({"sha", missing});
  EXPECT_EQ(failing.exitCode, 1) << failing.describe();
  EXPECT_FALSE(hasLogLine(failing.err)) << failing.err;
  const cli::Run loud = cli::run({"put", "--log-level", "info", file});
  ASSERT_EQ(loud.exitCode, 0) << loud.describe();
  EXPECT_TRUE(has(loud.err, "[RSSDKOG_INFO] ")) << loud.err;
  for (unsigned char c : loud.err) ASSERT_TRUE(c >= 0x20 || c == '\n') << loud.err;
}

// With --server and no --report-host the tool sends no statistics; with one named, it does.
// The upload server here is the reference server's plain-HTTP report port: the uploads fail
// their TLS handshake, and a tool that sent the failed task's record to the upload host
// would deliver it right to the report endpoint.
TEST_F(CliUserPathsTest, StatisticsGoOnlyToAReportHostTheUserNamed) {
  OwnServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string reportHost = "127.0.0.1:" + std::to_string(server->reportPort());
  const std::string file = dir_.writeFileOfSize("s.bin", 524288 + 3);
  std::vector<std::string> args{"put", "--retries", "0", "--server", reportHost, "--key", "k",
                                file};
  const cli::Run silent = cli::run(args);
  ASSERT_EQ(silent.exitCode, 1) << silent.describe();
  EXPECT_FALSE(server->waitForReports(1, std::chrono::milliseconds(1500)))
      << server->reportBodies().front();

  args.insert(args.begin() + 1, {"--report-host", reportHost});
  const cli::Run reporting = cli::run(args);
  ASSERT_EQ(reporting.exitCode, 1) << reporting.describe();
  EXPECT_TRUE(server->waitForReports(1, std::chrono::seconds(10)));
}

// The user number, the test path and the report host cross the tool to the server as given:
// two runs with two user numbers unlike the default, one on the test path and one not. The
// server takes only the key made for the uin it receives, keeps each file under the path its
// control packet came on, and the statistics record carries the uin.
TEST_F(CliUserPathsTest, TheUinTheTestPathAndTheReportHostReachTheServerAsGiven) {
  OwnServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string reportHost = "127.0.0.1:" + std::to_string(server->reportPort());
  struct Case {
    int64_t uin;
    bool testEnv;
    const char* path;
  };
  const Case cases[] = {{4242, true, "/ftnup_test/lumora"}, {777, false, "/ftnup_v1/lumora"}};
  size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("uin " + std::to_string(c.uin));
    const std::string file = dir_.writeRandomFile("u" + std::to_string(c.uin) + ".bin",
                                                  524288 + 77, static_cast<unsigned>(c.uin));
    const std::string digest = Digest::fileSha1Hex(file);
    std::vector<std::string> args{"put", "--server", server.host(), "--ca", server->caPemPath(),
                                  "--uin", std::to_string(c.uin), "--key",
                                  server->uploadKey(c.uin, digest), "--report-host", reportHost,
                                  "--retries", "0", file};
    if (c.testEnv) args.insert(args.begin() + 1, "--test-env");
    const cli::Run r = cli::run(args);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(server->storedFileSha1(digest), digest);
    EXPECT_EQ(server->pathUsedFor(digest), c.path);
    ASSERT_TRUE(server->waitForReports(reports + 1, std::chrono::seconds(10)));
    // The record carries the digest's raw bytes, so the body is read as text, not as JSON.
    bool recorded = false;
    const std::vector<std::string> bodies = server->reportBodies();
    for (size_t i = reports; i < bodies.size(); ++i) {
      const std::string uin = "\"t_uin\": " + std::to_string(c.uin);
      const size_t at = bodies[i].find(uin);
      const char after = at == std::string::npos ? '0' : bodies[i][at + uin.size()];
      recorded = recorded ||
                 (has(bodies[i], "\"t_action\": 2,") && (after == '}' || after == ','));
    }
    EXPECT_TRUE(recorded) << bodies.back();
    reports = bodies.size();
  }
}

// A tree uploads in parallel; a file removed after the listing fails when its turn comes,
// named in the summary with its cause, while the others upload and verify.
TEST_F(CliUserPathsTest, AFolderUploadsAndAFileRemovedAfterTheListingIsNamed) {
  const std::string root = dir_.filePath("tree");
  std::filesystem::create_directories(root + "/sub/deeper");
  const std::vector<std::string> files = {
      root + "/a.bin", root + "/b.bin", root + "/sub/c.bin", root + "/sub/deeper/d.bin",
      root + "/z-removed.bin"};
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string rel = files[i].substr(dir_.path().size() + 1);
    dir_.writeFileOfSize(rel, 40 * 524288 + 1000 * static_cast<int64_t>(i) + 1);
  }
  const std::string removed = files.back();
  ChildProcess::Options o;
  o.timeout = std::chrono::seconds(180);
  // With one job at a time the tool hashes at most two files ahead of the one uploading, so
  // when the first result comes the last file has not been opened yet.
  o.onOutput = [&](const std::string& out) {
    if (has(out, "\"event\":\"result\"")) ::unlink(removed.c_str());
  };
  const cli::Run r = cli::run({"put", "--json", "--jobs", "1", "-r", root}, o);
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  int verified = 0;
  bool summary = false;
  for (const nlohmann::json& e : cli::events(r.out)) {
    ASSERT_TRUE(e.is_object()) << r.out;
    if (e.value("event", "") == "result" && e.value("verified", false)) ++verified;
    if (e.value("event", "") == "summary") {
      summary = true;
      EXPECT_EQ(e.value("files", 0), 5);
      EXPECT_EQ(e.value("ok", 0), 4);
      ASSERT_EQ(e["failures"].size(), 1u) << e.dump();
      EXPECT_EQ(e["failures"][0].value("file", ""), removed);
      EXPECT_TRUE(has(e["failures"][0].value("cause", ""), "No such file or directory"))
          << e.dump();
    }
  }
  EXPECT_EQ(verified, 4) << r.out;
  EXPECT_TRUE(summary) << r.out;
}

// One file at a time or eight at once, the same files end up stored, each verified.
TEST_F(CliUserPathsTest, OneJobOrEightStoreTheSameFiles) {
  const std::string root = dir_.filePath("many");
  std::filesystem::create_directories(root);
  for (int i = 0; i < 12; ++i) {
    dir_.writeFileOfSize("many/f" + std::to_string(i), 524288 * (i % 4) + 977 * (i + 1));
  }
  std::vector<std::set<std::string>> stored;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const cli::Run r = cli::run({"put", "--json", "--jobs", jobs, "-r", root});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::set<std::string> digests;
    for (const nlohmann::json& e : cli::events(r.out)) {
      if (e.value("event", "") != "result") continue;
      EXPECT_TRUE(e.value("verified", false)) << e.dump();
      digests.insert(e.value("file", "") + " " + e.value("sha1", ""));
    }
    EXPECT_EQ(digests.size(), 12u) << r.out;
    stored.push_back(digests);
  }
  EXPECT_EQ(stored[0], stored[1]);
}

TEST_F(CliUserPathsTest, SymbolicLinksInAFolderAreFollowedOnlyWhenAsked) {
  const std::string root = dir_.filePath("links");
  std::filesystem::create_directories(root + "/real");
  dir_.writeFileOfSize("links/real/r.bin", 1000);
  const std::string outside = dir_.writeFileOfSize("outside.bin", 2000);
  std::filesystem::create_symlink(outside, root + "/to-file");
  std::filesystem::create_symlink(root, root + "/real/loop");  // a link back up the tree
  const cli::Run plain = cli::run({"put", "-r", root});
  EXPECT_EQ(plain.exitCode, 0) << plain.describe();
  EXPECT_TRUE(has(plain.out, "summary: 1 file(s), 1 uploaded, 0 failed, 2 symbolic link(s) "
                             "skipped")) << plain.out;
  const cli::Run followed = cli::run({"put", "-r", "--follow", root});
  EXPECT_EQ(followed.exitCode, 0) << followed.describe();
  EXPECT_TRUE(has(followed.out, "summary: 2 file(s), 2 uploaded, 0 failed;")) << followed.out;
}

}  // namespace
