// `xpupload put --server` against an xpupload-server started on its own, as a user runs
// them: a key per file from --key-command (the server's --print-key), a command that fails
// for one file only, and files that change while they upload, which the tool must report as
// changed rather than uploaded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using cli::has;

// xpupload-server as a child process on an ephemeral port, stopped with SIGTERM.
class ServerProcess {
 public:
  ServerProcess(const std::string& dataDir, const std::vector<std::string>& extra) {
    std::vector<std::string> all{XPUPLOAD_SERVER_PATH, "--port", "0", "--report-port", "-1",
                                 "--data-dir", dataDir};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    // "https-port=N report-port=N ca=PATH data-dir=DIR", within a bounded wait.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const size_t port = line.find("https-port="), ca = line.find(" ca="), dir = line.find(" data-dir=");
    if (port == std::string::npos || ca == std::string::npos || dir == std::string::npos) return;
    host_ = "127.0.0.1:" + std::to_string(std::stoi(line.substr(port + 11)));
    ca_ = line.substr(ca + 4, dir - ca - 4);
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  bool running() const { return !host_.empty(); }
  const std::string& host() const { return host_; }
  const std::string& ca() const { return ca_; }

 private:
  pid_t pid_ = -1;
  std::string host_, ca_;
};

// The reference server's own way to a key: its --print-key with the file's facts.
std::string printKeyCommand(const std::string& dataDir) {
  return std::string("exec '") + XPUPLOAD_SERVER_PATH +
         "' --print-key \"$XPUPLOAD_UIN:$XPUPLOAD_SHA1\" --data-dir '" + dataDir + "'";
}

class CliServerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TempDir data_;
};

TEST_F(CliServerTest, KeyCommandGivesEveryFileOfSeveralAndOfATreeItsOwnKey) {
  ServerProcess server(data_.path(), {});
  ASSERT_TRUE(server.running());
  const std::string a = dir_.writeRandomFile("a.bin", 700000, 1);
  const std::string b = dir_.writeRandomFile("b.bin", 5000, 2);
  std::filesystem::create_directories(dir_.filePath("tree/sub"));
  // A name that would run a command if it were ever spliced into one.
  const std::string tricky =
      dir_.writeRandomFile("tree/it's $(touch pwned) `touch pwned`", 300, 3);
  dir_.writeRandomFile("tree/sub/c.bin", 1200000, 4);
  const std::string seen = dir_.filePath("seen.txt");
  const std::string command = "cd '" + dir_.path() + "' && printf '%s|%s\\n' \"$XPUPLOAD_FILE\" "
                              "\"$XPUPLOAD_SIZE\" >> '" + seen + "' && " +
                              printKeyCommand(data_.path());
  const cli::Run r = cli::run({"put", "--server", server.host(), "--ca", server.ca(),
                               "--key-command", command, "--log-level", "dev", a, b, "-r",
                               dir_.filePath("tree")});
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  EXPECT_TRUE(has(r.out, "summary: 4 file(s), 4 uploaded, 0 failed")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.filePath("pwned")));
  std::ifstream in(seen);
  std::string facts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(has(facts, a + "|700000\n")) << facts;
  EXPECT_TRUE(has(facts, tricky + "|300\n")) << facts;
  // The keys themselves are secrets: not even the developer log shows one.
  const cli::Run key = ChildProcess::run(
      "/bin/sh", {"-c", "XPUPLOAD_UIN=10001 XPUPLOAD_SHA1=$(sha1sum '" + a +
                        "' | cut -c1-40); " + printKeyCommand(data_.path())});
  ASSERT_EQ(key.exitCode, 0) << key.describe();
  ASSERT_EQ(key.out.size(), 65u) << key.out;
  EXPECT_FALSE(has(r.out + r.err, key.out.substr(0, 64)));
}

TEST_F(CliServerTest, AFailingKeyCommandFailsThatFileWithItsErrorTextAndTheRunGoesOn) {
  ServerProcess server(data_.path(), {});
  ASSERT_TRUE(server.running());
  const std::string good = dir_.writeRandomFile("good.bin", 600000, 5);
  const std::string bad = dir_.writeRandomFile("bad.bin", 600000, 6);
  const std::string also = dir_.writeRandomFile("also-good.bin", 100, 7);
  const std::string command =
      "case \"$XPUPLOAD_FILE\" in *bad.bin) printf 'no key\\033[2J for it\\n' >&2; exit 7;; "
      "esac; " + printKeyCommand(data_.path());
  const cli::Run r = cli::run({"put", "--server", server.host(), "--ca", server.ca(),
                               "--key-command", command, good, bad, also});
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  EXPECT_TRUE(has(r.out, "summary: 3 file(s), 2 uploaded, 1 failed")) << r.out;
  // The failure line is on stderr, the command's text in it escaped.
  EXPECT_TRUE(has(r.err, bad + ": FAILED: the key command failed (exit status 7): no key\\x1b[2J "
                               "for it")) << r.err;
  EXPECT_TRUE(has(r.err, "(code -1007 XPUPLOAD_TOOL_NO_KEY: no upload key)")) << r.err;
  EXPECT_FALSE(has(r.out + r.err, "\x1b")) << r.describe();
  EXPECT_TRUE(has(r.out, good + ": uploaded")) << r.out;
  EXPECT_TRUE(has(r.out, also + ": uploaded")) << r.out;
}

// Each change lands while the upload runs (slow answers make the window): the server has
// what it was sent and may well accept it, but the file is no longer what was uploaded.
TEST_F(CliServerTest, AFileThatChangesDuringTheUploadIsReportedChanged) {
  ServerProcess server(data_.path(), {"--delay-ms", "150"});
  ASSERT_TRUE(server.running());
  constexpr size_t kSize = 24 * 524288;
  struct Case {
    const char* name;
    const char* cause;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"appended", "the file changed during the upload: its size changed from",
       [](const std::string& p) { std::ofstream(p, std::ios::app | std::ios::binary) << "more"; }},
      {"edited after its first block went", "the file changed during the upload: it was modified",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f << "edited";
       }},
      {"replaced with mv", "the file changed during the upload: it was replaced by another file",
       [&](const std::string& p) {
         const std::string other = dir_.writeRandomFile("other", kSize, 99);
         std::filesystem::rename(other, p);
       }},
      {"deleted", "the file changed during the upload: it was deleted",
       [](const std::string& p) { std::filesystem::remove(p); }},
  };
  unsigned seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.writeRandomFile("changing.bin", kSize, ++seed);
    bool changed = false;
    ChildProcess::Options o;
    o.timeout = std::chrono::seconds(180);
    // After the first block is acknowledged (progress past 512 KiB), well before the end.
    o.onOutput = [&](const std::string& out) {
      if (changed) return;
      for (const nlohmann::json& e : cli::events(out)) {
        if (e.is_object() && e.value("event", "") == "progress" &&
            e.value("uploadedSize", int64_t{0}) > 524288) {
          c.change(file);
          changed = true;
          return;
        }
      }
    };
    const cli::Run r = cli::run({"put", "--json", "--server", server.host(), "--ca", server.ca(),
                                 "--key-command", printKeyCommand(data_.path()), file}, o);
    ASSERT_TRUE(changed) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    bool result = false;
    for (const nlohmann::json& e : cli::events(r.out)) {
      if (!e.is_object() || e.value("event", "") != "result") continue;
      result = true;
      // The server may also have refused what it got; either way the file was not uploaded.
      EXPECT_NE(e.value("code", 0), 0) << e.dump();
      if (e.value("code", 0) == -1006) {
        EXPECT_TRUE(has(e.value("cause", ""), c.cause)) << e.dump();
        EXPECT_EQ(e.value("codeName", ""), "XPUPLOAD_TOOL_FILE_CHANGED") << e.dump();
      }
    }
    EXPECT_TRUE(result) << r.out;
    std::filesystem::remove(file);
  }
}


// A stop signal while a file's key command runs (the command itself sends it to the tool, so
// it provably comes mid-command): the file is stopped, never counted uploaded, and the
// server holds nothing.
TEST_F(CliServerTest, AFileWhoseKeyCommandWasCutShortIsStoppedNeverUploaded) {
  ServerProcess server(data_.path(), {});
  ASSERT_TRUE(server.running());
  const std::string file = dir_.writeRandomFile("cut.bin", 600000, 21);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool json : {false, true}) {
      SCOPED_TRACE("signal " + std::to_string(sig) + (json ? " --json" : ""));
      const std::string command =
          "kill -" + std::to_string(sig) + " $PPID; sleep 20; " + printKeyCommand(data_.path());
      std::vector<std::string> args{"put", "--server", server.host(), "--ca", server.ca(),
                                    "--key-command", command, file};
      if (json) args.insert(args.begin() + 1, "--json");
      ChildProcess::Options o;
      o.timeout = std::chrono::seconds(60);
      const auto start = std::chrono::steady_clock::now();
      const cli::Run r = cli::run(args, o);
      EXPECT_EQ(r.exitCode, 128 + sig) << r.describe();
      // The key command was ended with the run, not waited for.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
      if (json) {
        bool summary = false;
        for (const nlohmann::json& e : cli::events(r.out)) {
          if (!e.is_object()) continue;
          if (e.value("event", "") == "result") {
            EXPECT_EQ(e.value("code", 0), -1003) << e.dump();
            EXPECT_TRUE(has(e.value("cause", ""), "interrupted while its key command ran"))
                << e.dump();
          }
          if (e.value("event", "") != "summary") continue;
          summary = true;
          EXPECT_EQ(e.value("ok", -1), 0) << e.dump();
          EXPECT_EQ(e.value("bytes", -1), 0) << e.dump();
          EXPECT_TRUE(e.value("interrupted", false)) << e.dump();
        }
        EXPECT_TRUE(summary) << r.out;
      } else {
        EXPECT_TRUE(has(r.out, "summary: 1 file(s), 0 uploaded")) << r.describe();
        EXPECT_FALSE(has(r.out, ": uploaded")) << r.out;
        EXPECT_TRUE(has(r.out, file + ": stopped (interrupted while its key command ran)"))
            << r.describe();
      }
    }
  }
  // Nothing reached the server's store.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.path())) {
    EXPECT_FALSE(entry.is_regular_file() && entry.file_size() >= 600000) << entry.path();
  }
}


// The result event of a --json run for one file, or an empty object.
nlohmann::json resultFor(const std::string& out, const std::string& file) {
  for (const nlohmann::json& e : cli::events(out)) {
    if (e.is_object() && e.value("event", "") == "result" && e.value("file", "") == file) return e;
  }
  return nlohmann::json::object();
}

// Key commands run beside the uploads and each other, up to --jobs at once, and their time is
// no file's upload time: it neither counts against --stall-timeout nor enters the result.
TEST_F(CliServerTest, KeyCommandsRunBesideTheUploadsAndTheirTimeIsNoFilesUploadTime) {
  ServerProcess server(data_.path(), {});
  ASSERT_TRUE(server.running());
  const std::string keys = printKeyCommand(data_.path());
  const std::vector<std::string> base{"put", "--json", "--server", server.host(), "--ca",
                                      server.ca()};
  {
    SCOPED_TRACE("three at --jobs 3");
    // Each command waits (bounded) until all three run: one at a time, the first gives up.
    TempDir marks;
    const std::string command = "cd '" + marks.path() + "' && touch \"$XPUPLOAD_SIZE\" && i=0; "
                                "until [ $(ls | wc -l) -ge 3 ]; do i=$((i+1)); "
                                "[ $i -gt 400 ] && exit 4; sleep 0.05; done; " + keys;
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--jobs", "3", "--key-command", command});
    for (int i = 0; i < 3; ++i) {
      args.push_back(dir_.writeRandomFile("three-" + std::to_string(i), 1000 + i, 30 + i));
    }
    const cli::Run r = cli::run(args);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(has(r.out, "\"ok\":3")) << r.out;
  }
  {
    SCOPED_TRACE("a slow key beside an upload");
    // b's key comes only once a's result is out: were the loop waiting for b's command, a
    // could never be reported and b's command would give up.
    const std::string a = dir_.writeRandomFile("a-big.bin", 16 * 524288, 40);
    const std::string b = dir_.writeRandomFile("b-slow.bin", 3000, 41);
    const std::string mark = dir_.filePath("a-reported");
    const std::string command = "case \"$XPUPLOAD_FILE\" in *b-slow.bin) i=0; until [ -e '" +
                                mark + "' ]; do i=$((i+1)); [ $i -gt 800 ] && exit 5; "
                                "sleep 0.05; done;; esac; " + keys;
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--jobs", "2", "--key-command", command, a, b});
    ChildProcess::Options o;
    o.onOutput = [&](const std::string& out) {
      if (!resultFor(out, a).empty()) std::ofstream(mark).put('x');
    };
    const cli::Run r = cli::run(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(resultFor(r.out, a).value("code", -1), 0) << r.out;
    EXPECT_EQ(resultFor(r.out, b).value("code", -1), 0) << r.out;
    std::vector<std::string> order;
    for (const nlohmann::json& e : cli::events(r.out)) {
      if (e.is_object() && e.value("event", "") == "result") order.push_back(e.value("file", ""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{a, b})) << r.out;
  }
  {
    SCOPED_TRACE("a key command longer than --stall-timeout");
    const std::string c = dir_.writeRandomFile("c.bin", 600000, 42);
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--stall-timeout", "3", "--key-command", "sleep 6; " + keys, c});
    const cli::Run r = cli::run(args);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    const nlohmann::json result = resultFor(r.out, c);
    EXPECT_EQ(result.value("code", -1), 0) << r.out;
    EXPECT_EQ(result.value("tries", 0), 1) << r.out;
    // The upload's own time: far below the 6 s its key took.
    EXPECT_LT(result.value("elapsedMs", int64_t{1} << 40), 6000) << r.out;
  }
}

}  // namespace
