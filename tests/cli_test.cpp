// The xpupload tool as a user runs it: a child process with real files, talking to the
// reference server it embeds on 127.0.0.1. Its `sha` output is compared with the library's own
// calcSHA, computed in this process through the core.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CoreFixture.h"
#include "xpRESTfulSDK.h"

extern char** environ;

namespace {

struct ToolRun {
  int exitCode = -1;   // -1 unless the child exited normally
  int termSignal = 0;  // the signal that ended it, if one did
  bool timedOut = false;
  bool interruptSent = false;
  std::string out, err;
};

// Runs the tool with `args`, bounded by `timeout` (then killed). When interruptOn is not empty,
// SIGINT is sent once, as soon as stdout contains that text.
ToolRun runTool(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(120),
                const std::string& interruptOn = std::string()) {
  ToolRun run;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  std::vector<std::string> all{XPUPLOAD_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, 100) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
    }
    if (!interruptOn.empty() && !run.interruptSent &&
        run.out.find(interruptOn) != std::string::npos) {
      kill(pid, SIGINT);
      run.interruptSent = true;
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  // The pipes are closed; a child that is still alive gets the rest of the deadline.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.termSignal = WTERMSIG(status);
  return run;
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

std::string describe(const ToolRun& r) {
  return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.termSignal) +
         (r.timedOut ? " TIMED OUT" : "") + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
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

// Sizes around the 512 KiB block edge, where a list gains or loses an entry.
const int64_t kShaSizes[] = {1, 524287, 524288, 524289, 3 * 524288 + 17};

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
      ASSERT_EQ(r.exitCode, 0) << describe(r);
      EXPECT_EQ(r.out, hexLines(want));
    }
  }
}

TEST_F(CliTest, ShaOfSeveralFilesHeadsEachListAndReportsTheUnreadableOne) {
  const std::string a = dir_.writeFileOfSize("a", 600000);
  const std::string b = dir_.writeFileOfSize("b", 10);
  const std::string missing = dir_.filePath("missing");
  const ToolRun r = runTool({"sha", a, missing, b});
  EXPECT_EQ(r.exitCode, 1) << describe(r);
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
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

}  // namespace
