// Stop signals and the log file: SIGTERM and SIGHUP end a run promptly with 143 and 129
// whatever it is doing (hashing, uploading, waiting at a prompt that no one answers), a log
// FIFO without a reader never blocks the start, a log that cannot be written says so once,
// and a double Ctrl-C at the very start never leaves the embedded server's folder behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/TerminalRun.h"

namespace {

using cli::has;
using Clock = std::chrono::steady_clock;

// Generous: a clean stop takes well under a second; the tool's own bound is 5 s.
constexpr auto kPromptly = std::chrono::seconds(30);

class CliSignalsTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(CliSignalsTest, SigtermAndSighupEndHashingAndUploadingWithTheirStatus) {
  // Sparse: far longer to hash than the wait below, at no cost in disk.
  const std::string huge = dir_.writeFileOfSize("huge", 0);
  ASSERT_EQ(::truncate(huge.c_str(), int64_t{64} << 30), 0);
  const std::string big = dir_.writeFileOfSize("big", 128 * 524288);
  struct Case {
    const char* phase;
    std::vector<std::string> args;
    const char* signalOn;  // the text on stdout after which the signal goes
  };
  const Case cases[] = {
      {"hashing", {"put", "--json", huge}, "\"event\":\"hash\""},
      {"uploading", {"put", "--json", "--embedded-delay-ms", "50", big}, "\"event\":\"progress\""},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.phase) + " signal " + std::to_string(sig));
      ChildProcess::Options o;
      o.timeout = std::chrono::seconds(120);
      o.interruptOn = c.signalOn;
      o.interruptSignal = sig;
      const auto start = Clock::now();
      const cli::Run r = cli::run(c.args, o);
      ASSERT_TRUE(r.interruptSent) << r.describe();
      EXPECT_LT(Clock::now() - start, kPromptly);
      EXPECT_EQ(r.termSignal, 0) << r.describe();
      EXPECT_EQ(r.exitCode, 128 + sig) << r.describe();
      // A clean stop: the summary says so.
      EXPECT_TRUE(has(r.out, "\"interrupted\":true")) << r.out;
    }
  }
}

// Blocked where no clean stop can reach (a password prompt on a terminal no one answers),
// SIGTERM still ends the run, and the server's folder goes with it.
TEST_F(CliSignalsTest, SigtermEndsARunThatIsBlockedWaitingForInput) {
  const std::string file = dir_.writeFileOfSize("f", 1000);
  TempDir tmp;
  ::unsetenv("XPUPLOAD_PROXY_PASSWORD");  // the prompt comes only without it
  const auto start = Clock::now();
  const terminal::Run r = terminal::run(
      XPUPLOAD_CLI_PATH, {"put", "--proxy", "127.0.0.1:9", "--proxy-user", "u", file},
      {"LANG=C", "LC_ALL=", "TMPDIR=" + tmp.path()},
      std::chrono::seconds(120), SIGTERM, std::chrono::milliseconds(1500));
  EXPECT_LT(Clock::now() - start, kPromptly);
  EXPECT_FALSE(r.timedOut) << r.describe();
  EXPECT_EQ(r.exitCode, 143) << r.describe();
  EXPECT_TRUE(has(r.screen, "Proxy password for u: ")) << r.describe();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a folder was left in " << tmp.path();
}

TEST_F(CliSignalsTest, ALogFileThatCannotTakeLinesNeverBlocksAndSaysWhy) {
  const std::string file = dir_.writeFileOfSize("f", 600000);
  const std::string fifo = dir_.filePath("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string log;
    int exitCode;
    const char* err;
  };
  const Case cases[] = {
      // Without a reader an open for writing would wait for ever.
      {"FIFO without a reader", fifo, 2, "cannot write the log file "},
      {"folder", dir_.path(), 2, "cannot write the log file "},
      {"full device", "/dev/full", 0,
       "xpupload: warning: cannot write the log file /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::Options o;
    o.timeout = std::chrono::seconds(120);
    // Should the open block after all, SIGTERM ends the run and the test reads why.
    o.interruptAfter = std::chrono::seconds(10);
    o.interruptSignal = SIGTERM;
    const cli::Run r = cli::run({"put", "--log-file", c.log, file}, o);
    EXPECT_FALSE(r.interruptSent) << "still running after 10 s: " << r.describe();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.describe();
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    // One warning, not one per line.
    EXPECT_EQ(r.err.find(c.err), r.err.rfind(c.err)) << r.err;
  }
  const cli::Run folder = cli::run({"put", "--log-file", dir_.path(), file});
  EXPECT_TRUE(has(folder.err, dir_.path() + ": Is a directory")) << folder.err;
  const cli::Run noReader = cli::run({"put", "--log-file", fifo, file});
  EXPECT_TRUE(has(noReader.err, fifo + ": it is a FIFO that no program reads")) << noReader.err;
}

// Two Ctrl-C close together, at moments spread over the start (listing, server start, first
// upload): whatever the moment, the folder with the key secret and the CA is gone after.
TEST_F(CliSignalsTest, ADoubleCtrlCAtTheStartLeavesNoServerFolder) {
  const std::string file = dir_.writeFileOfSize("f", 3 * 524288);
  TempDir tmp;
  const std::string tmpdir = "TMPDIR=" + tmp.path();
  std::string program = XPUPLOAD_CLI_PATH, put = "put", json = "--json", path = file;
  char* argv[] = {&program[0], &put[0], &json[0], &path[0], nullptr};
  std::vector<std::string> env{tmpdir, "LANG=C"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
      const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", mode, 0);
    }
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::usleep(static_cast<useconds_t>(2000 * round));  // 0 to 38 ms after the start
    ::kill(pid, SIGINT);
    ::usleep(1000);
    ::kill(pid, SIGINT);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      ::usleep(5000);
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the tool did not end";
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      left.push_back(entry.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
    for (const std::string& l : left) std::filesystem::remove_all(l);
  }
}


// At a terminal, a key command that asks there (a password read from /dev/tty) is stopped by
// the kernel, since it runs in the background: the file fails at once, named as such, instead
// of after the command's 30 s time limit.
TEST_F(CliSignalsTest, AKeyCommandThatWaitsForTheTerminalIsNamedAsSuch) {
  const std::string file = dir_.writeFileOfSize("f", 1000);
  // setsid -c: the terminal becomes the tool's controlling one, as in a login shell.
  if (std::system("/usr/bin/setsid --help 2>/dev/null | grep -q -- --ctty") != 0) {
    GTEST_SKIP() << "needs util-linux setsid with --ctty";
  }
  const terminal::Run r = terminal::run(
      "/usr/bin/setsid", {"--ctty", XPUPLOAD_CLI_PATH, "put", "--key-command",
                 "read answer </dev/tty; echo \"$answer\"", file},
      {"LANG=C", "LC_ALL="}, std::chrono::seconds(120));
  EXPECT_FALSE(r.timedOut) << r.describe();
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  EXPECT_TRUE(has(r.screen, "the key command stopped to wait for the terminal (SIGTTIN")) << r.describe();
  EXPECT_FALSE(has(r.screen, "did not finish within")) << r.describe();
}

}  // namespace
