// `xpupload put -r` over folder trees as a user runs it: an empty file inside a tree is left
// out with a warning (one named directly still fails), --include/--exclude decide what the
// server ends up holding, --dry-run lists without hashing or sending, an interrupted run's
// summary counts what was sent, a file waiting for its next try says so on the terminal under
// the name its result line uses, and a usage error points at its command's help. The
// reference server runs in this process (real TLS, its store inspected) or embedded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/xpReferenceServer.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/TerminalRun.h"
#include "support/UploadFixture.h"

namespace {

using namespace std::chrono_literals;
using cli::events;
using cli::has;
namespace fs = std::filesystem;

constexpr int64_t kUin = 10001;

struct Digest : UploadFixture {
  using UploadFixture::fileSha1Hex;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

nlohmann::json eventOf(const std::string& out, const std::string& kind) {
  for (const nlohmann::json& e : events(out)) {
    if (e.value("event", "") == kind) return e;
  }
  return nlohmann::json::object();
}

class CliTreesTest : public ::testing::Test {
 protected:
  ChildProcess::Options options() const {
    ChildProcess::Options o;
    o.timeout = 180s;
    // A cache of this test's own, so that no run reads or fills the user's.
    o.environment.push_back("XDG_CACHE_HOME=" + cache_.path());
    return o;
  }
  void startServer() {
    xpReferenceServer::Options o;
    o.faults.stallLimit = 300ms;
    server_ = std::make_unique<xpReferenceServer>(o);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  std::vector<std::string> serverArgs() const {
    return {"--server", "127.0.0.1:" + std::to_string(server_->httpsPort()), "--ca",
            server_->caPemPath(), "--uin", std::to_string(kUin), "--key-command",
            std::string("exec '") + XPUPLOAD_SERVER_PATH +
                "' --print-key \"$XPUPLOAD_UIN:$XPUPLOAD_SHA1\" --data-dir '" +
                server_->dataDir() + "'"};
  }
  bool stored(const std::string& path) const {
    const std::string digest = Digest::fileSha1Hex(path);
    return server_->storedFileSha1(digest) == digest;
  }

  TempDir dir_;
  TempDir cache_;
  std::unique_ptr<xpReferenceServer> server_;
};

TEST_F(CliTreesTest, AnEmptyFileInATreeIsLeftOutWithAWarningAndCounted) {
  const std::string root = dir_.filePath("tree");
  fs::create_directories(root + "/sub");
  dir_.writeRandomFile("tree/a.bin", 600000, 1);
  dir_.writeFile("tree/empty", "");
  dir_.writeFile("tree/sub/also-empty", "");
  dir_.writeRandomFile("tree/sub/b.bin", 7000, 2);
  const cli::Run r = cli::run({"put", "-r", root}, options());
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  for (const char* name : {"/empty", "/sub/also-empty"}) {
    EXPECT_TRUE(has(r.err, "warning: " + root + name +
                               ": skipped: empty file (the service takes no empty files)\n"))
        << r.err;
  }
  EXPECT_TRUE(has(r.out, "summary: 2 file(s), 2 uploaded, 0 failed, 2 empty file(s) skipped;"))
      << r.out;

  const cli::Run json = cli::run({"put", "--json", "-r", root}, options());
  ASSERT_EQ(json.exitCode, 0) << json.describe();
  EXPECT_EQ(eventOf(json.out, "summary").value("emptySkipped", -1), 2) << json.out;
  EXPECT_EQ(eventOf(json.out, "skipped").value("reason", ""), "empty") << json.out;

  // Named on the command line it still fails, as the service cannot take it.
  const cli::Run named = cli::run({"put", "-r", root, root + "/empty"}, options());
  EXPECT_EQ(named.exitCode, 1) << named.describe();
  EXPECT_TRUE(has(named.out, "summary: 3 file(s), 2 uploaded, 1 failed, 1 empty file(s) skipped"))
      << named.out;
  EXPECT_TRUE(has(named.out, "  " + root + "/empty: empty file: the service takes no empty files"))
      << named.out;
}

TEST_F(CliTreesTest, IncludeAndExcludeDecideWhatTheServerHolds) {
  startServer();
  const std::string root = dir_.filePath("photos");
  fs::create_directories(root + "/2024/raw");
  const std::string keep = dir_.writeRandomFile("photos/cover.jpg", 30000, 1);
  const std::string tmp = dir_.writeRandomFile("photos/edit.tmp", 31000, 2);
  const std::string jpg = dir_.writeRandomFile("photos/2024/a.jpg", 32000, 3);
  const std::string txt = dir_.writeRandomFile("photos/2024/notes.txt", 33000, 4);
  const std::string raw = dir_.writeRandomFile("photos/2024/raw/a.jpg", 34000, 5);
  std::vector<std::string> args{"put", "--json", "-r", "--exclude", "*.tmp", "--exclude",
                                "raw/", "--include", "2024/*.jpg", "--exclude", "2024/*"};
  for (const std::string& a : serverArgs()) args.push_back(a);
  args.push_back(root);
  const cli::Run r = cli::run(args, options());
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  EXPECT_TRUE(stored(keep));
  EXPECT_TRUE(stored(jpg));
  EXPECT_FALSE(stored(tmp));
  EXPECT_FALSE(stored(txt));
  EXPECT_FALSE(stored(raw));
  const nlohmann::json summary = eventOf(r.out, "summary");
  EXPECT_EQ(summary.value("ok", -1), 2) << r.out;
  EXPECT_EQ(summary.value("excluded", -1), 3) << r.out;
}

TEST_F(CliTreesTest, ADryRunListsWhatWouldGoAndWhyNotAndHashesAndSendsNothing) {
  startServer();
  const std::string root = dir_.filePath("tree");
  fs::create_directories(root + "/sub");
  dir_.writeRandomFile("tree/a.bin", 600000, 1);
  dir_.writeFile("tree/empty", "");
  dir_.writeRandomFile("tree/sub/b.tmp", 5000, 2);
  ASSERT_EQ(::symlink("a.bin", (root + "/link").c_str()), 0);
  const std::string missing = dir_.filePath("missing");
  const std::string log = dir_.filePath("dry.log");
  std::vector<std::string> args{"put", "--dry-run", "-r", "--exclude", "*.tmp", "--log-file",
                                log};
  for (const std::string& a : serverArgs()) args.push_back(a);
  args.push_back(root);
  args.push_back(missing);
  const cli::Run r = cli::run(args, options());
  EXPECT_EQ(r.exitCode, 1) << r.describe();  // a real run would fail the missing file
  for (const std::string& line :
       {"would upload: " + root + "/a.bin (585.9 KiB)\n",
        "would skip: " + root + "/empty: empty file: the service takes no empty files\n",
        "would skip: " + root + "/link: a symbolic link (--follow takes it)\n",
        "would skip: " + root + "/sub/b.tmp: left out by --exclude '*.tmp'\n",
        std::string("dry run: 1 file(s) would be uploaded (585.9 KiB), 3 skipped, 1 would fail; "
                    "nothing was hashed or sent\n")}) {
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  }
  EXPECT_TRUE(has(r.err, "would fail: " + missing + ": cannot open: No such file or directory"))
      << r.err;
  // Nothing hashed (the library logs each file it hashes), nothing sent, no cache written.
  EXPECT_FALSE(has(readAll(log), "sha fileID=")) << readAll(log);
  EXPECT_EQ(server_->requestCount(xpReferenceServer::Command::Any), 0u);
  EXPECT_TRUE(fs::is_empty(cache_.path()));

  args.insert(args.begin() + 1, "--json");
  const cli::Run json = cli::run(args, options());
  EXPECT_EQ(json.exitCode, 1) << json.describe();
  std::vector<std::string> actions;
  for (const nlohmann::json& e : events(json.out)) {
    if (e.value("event", "") == "plan") actions.push_back(e.value("action", "") + ":" + e.value("reason", ""));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"upload:", "skip:empty", "skip:link",
                                               "skip:excluded", "fail:"}))
      << json.out;
  const nlohmann::json summary = eventOf(json.out, "summary");
  EXPECT_TRUE(summary.value("dryRun", false)) << json.out;
  EXPECT_EQ(summary.value("bytes", int64_t{0}), 600000) << json.out;
  EXPECT_EQ(server_->requestCount(xpReferenceServer::Command::Any), 0u);
}

TEST_F(CliTreesTest, AnInterruptedRunsSummaryCountsTheBytesSent) {
  const std::string path = dir_.writeRandomFile("slow.bin", 16 * 1024 * 1024, 7);
  ChildProcess::Options o = options();
  o.interruptOn = "\"event\":\"progress\"";
  const cli::Run r = cli::run({"put", "--json", "--limit-rate", "1M", path}, o);
  EXPECT_EQ(r.exitCode, 130) << r.describe();
  int64_t firstSent = -1;
  for (const nlohmann::json& e : events(r.out)) {
    if (e.value("event", "") == "progress" && firstSent < 0) {
      firstSent = e.value("uploadedSize", int64_t{-1});
    }
  }
  ASSERT_GT(firstSent, 0) << r.out;
  const nlohmann::json summary = eventOf(r.out, "summary");
  EXPECT_TRUE(summary.value("interrupted", false)) << r.out;
  EXPECT_EQ(summary.value("ok", -1), 0) << r.out;
  EXPECT_GE(summary.value("bytes", int64_t{0}), firstSent) << r.out;
  EXPECT_LT(summary.value("bytes", int64_t{0}), 16 * 1024 * 1024) << r.out;
}

TEST_F(CliTreesTest, AFileWaitingToTryAgainShowsWhereItStandsAndWhenUnderItsPath) {
  startServer();
  // From the 20th data packet on, the server says it lost the upload (as after a restart):
  // the first try ends part-way, the wait before the second shows, the second fails the same
  // way.
  xpReferenceServer::FaultRule rule;
  rule.command = xpReferenceServer::Command::Data;
  rule.action = xpReferenceServer::FaultAction::Refuse;
  rule.retcode = 40003;
  rule.nth = 20;
  rule.times = 1000000;
  server_->addFault(rule);
  server_->setDelayMs(60);  // the first packets outlast the library's 200 ms progress period
  fs::create_directories(dir_.filePath("tree/some/folder"));
  const std::string path = dir_.writeRandomFile("tree/some/folder/retried.bin", 40 * 524288, 9);
  std::vector<std::string> args{"put", "--retries", "2", "--retry-wait-ms", "1500"};
  for (const std::string& a : serverArgs()) args.push_back(a);
  args.push_back(path);
  const terminal::Run r = terminal::run(XPUPLOAD_CLI_PATH, args,
                                        {"XDG_CACHE_HOME=" + cache_.path(), "LANG=C", "LC_ALL="},
                                        180s);
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  // The line names the file as its result line does: the path, cut at its start to fit.
  const std::string name = "..." + path.substr(path.size() - 21);
  const size_t at = r.screen.find("retry 1 of 2 in ");
  ASSERT_NE(at, std::string::npos) << r.describe();
  const size_t lineStart = r.screen.rfind(name, at);
  ASSERT_NE(lineStart, std::string::npos) << r.describe();
  const std::string line = r.screen.substr(lineStart, at - lineStart);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // What the server held when the try failed, not 0 %.
  const size_t pct = line.rfind("% ");
  ASSERT_NE(pct, std::string::npos) << line;
  const size_t digits = line.find_last_not_of("0123456789", pct - 1) + 1;
  EXPECT_GT(std::stoi(line.substr(digits, pct - digits)), 0) << line;
  // The overall line below keeps the file's bytes too.
  const size_t all = r.screen.find("all: 0/1 files ", at);
  ASSERT_NE(all, std::string::npos) << r.describe();
  EXPECT_NE(r.screen.compare(all + 15, 3, "0% "), 0) << r.screen.substr(all, 60);
  EXPECT_TRUE(has(r.screen, path + ": FAILED: ")) << r.describe();
}

TEST(CliUsageHint, AUsageErrorPointsAtTheHelpOfItsCommand) {
  struct Case {
    std::vector<std::string> args;
    const char* hint;
  };
  const Case cases[] = {
      {{"put", "--jobs", "0", "f"}, "(xpupload put --help shows the usage)\n"},
      {{"sha", "--json", "f"}, "(xpupload sha --help shows the usage)\n"},
      {{"frob"}, "(xpupload --help shows the usage)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const cli::Run r = cli::run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_TRUE(has(r.err, c.hint)) << r.err;
  }
  // The help it names lists the new options.
  const cli::Run help = cli::run({"put", "--help"});
  for (const char* option : {"--include GLOB", "--exclude GLOB", "--dry-run", "--no-cache"}) {
    EXPECT_TRUE(has(help.out, option)) << option;
  }
}

}  // namespace
