#include "xpKeyCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "xpFailureCause.h"
#include "xpInterrupt.h"
#include "xpTextFormat.h"
#include "xpToolText.h"

#ifndef _WIN32
extern char** environ;

namespace {

constexpr size_t kMaxKeptOutput = 4096;   // of each stream; the rest is read and dropped
constexpr int kPollMs = 100;              // how often Ctrl-C and the time limit are looked at
constexpr int kShellPollMs = 10;          // the same once the output is closed
// How often the group is looked over for a member stopped at the terminal.
constexpr std::chrono::milliseconds kGroupLookPeriod{300};

enum class Ending { finished, interrupted, timedOut, stopped, outputHeld };

std::string signalName(int sig) {
  switch (sig) {
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGSTOP:
      return "SIGSTOP";
    default:
      return "signal " + std::to_string(sig);
  }
}

// Whether a process of the group `group` is stopped (state T in /proc/PID/stat). Linux only;
// elsewhere the shell's own stop is still seen through waitpid.
bool groupHasStoppedMember(pid_t group) {
#if defined(__linux__)
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool stopped = false;
  while (!stopped) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
    const char* rest = std::strrchr(text, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest == nullptr || std::sscanf(rest + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    stopped = pgrp == group && state == 'T';
  }
  ::closedir(proc);
  return stopped;
#else
  (void)group;
  return false;
#endif
}
// Set for the child, and never passed on from the tool's own environment.
const char* const kOwnNames[] = {"XPUPLOAD_FILE", "XPUPLOAD_SHA1", "XPUPLOAD_SIZE",
                                 "XPUPLOAD_UIN", "XPUPLOAD_PROXY_PASSWORD"};

std::string trimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// The command's stderr as one printable line for a failure's cause.
std::string errorText(const std::string& err) {
  // Trimmed before joining, so a final newline leaves no dangling separator: "a\nb\n" becomes "a;
  // b".
  std::string line = trimEnd(err);
  std::string joined;
  for (char c : line) {
    if (c == '\n') {
      joined += "; ";
    } else {
      joined.push_back(c);
    }
  }
  return xpTextFormat::printable(joined);
}

// A failure followed by what the command said on stderr, if anything.
std::string withStderr(const std::string& failure, const std::string& stderrText) {
  if (stderrText.empty()) return failure;
  return xpToolText::say(xpText::keyWithStderr, {failure, stderrText});
}

// The tool's environment without the names it sets itself, and the file's facts.
std::vector<std::string> childEnvironment(const xpKeyCommand::Facts& facts) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool own = false;
    for (const char* name : kOwnNames) {
      const size_t n = std::strlen(name);
      own = own || (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=');
    }
    if (!own) env.emplace_back(*e);
  }
  env.push_back("XPUPLOAD_FILE=" + facts.file);
  env.push_back("XPUPLOAD_SHA1=" + facts.sha1Hex);
  env.push_back("XPUPLOAD_SIZE=" + std::to_string(facts.size));
  env.push_back("XPUPLOAD_UIN=" + std::to_string(facts.uin));
  return env;
}

// Starts /bin/sh with stdin from /dev/null and its output into the two pipes' write ends;
// returns posix_spawn's result.
int spawnShell(char* const argv[], char* const envp[], int outFd, int errFd, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  // The tool blocks its stop signals in every thread; the command gets them back, and a group
  // of its own, so that a time-out or Ctrl-C ends whatever it started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);
  const int spawned = posix_spawn(pid, "/bin/sh", &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return spawned;
}

// Reads what the two streams (stdout, stderr) have ready, keeping at most kMaxKeptOutput of
// each; returns how many of them ended (closed here and set to -1).
int readReady(pollfd fds[2], std::string* out, std::string* err) {
  int ended = 0;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fds[i].fd);
      fds[i].fd = -1;
      ++ended;
      continue;
    }
    std::string& kept = i == 0 ? *out : *err;
    const size_t room = kMaxKeptOutput - std::min(kMaxKeptOutput, kept.size());
    kept.append(buf, std::min(static_cast<size_t>(n), room));
  }
  return ended;
}

// Why a command that was ended early gave no key.
std::string endingText(Ending ending, const std::string& stopSignal,
                       std::chrono::milliseconds timeLimit) {
  switch (ending) {
    case Ending::interrupted:
      return xpToolText::say(xpText::keyInterrupted);
    case Ending::stopped:
      return xpToolText::say(xpText::keyStoppedForTerminal, {stopSignal});
    case Ending::outputHeld:
      return xpToolText::say(xpText::keyOutputHeld);
    default: {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count();
      return xpToolText::say(xpText::keyTimedOut, {std::to_string(seconds)});
    }
  }
}

}  // namespace
#endif

xpKeyCommand::xpKeyCommand(std::string command, std::chrono::milliseconds timeLimit)
    : command_(std::move(command)), timeLimit_(timeLimit) {}

#ifdef _WIN32

bool xpKeyCommand::available() { return false; }

bool xpKeyCommand::keyFor(const Facts& /*facts*/, std::string* /*key*/, std::string* error,
                          const std::atomic<bool>* /*cancel*/) const {
  *error = xpToolText::say(xpText::keyUnavailable);
  return false;
}

#else

bool xpKeyCommand::available() { return true; }

bool xpKeyCommand::keyFor(const Facts& facts, std::string* key, std::string* error,
                          const std::atomic<bool>* cancel) const {
  std::vector<std::string> env = childEnvironment(facts);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string shell = "sh", dashC = "-c", command = command_;
  char* argv[] = {&shell[0], &dashC[0], &command[0], nullptr};

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    *error = xpToolText::say(xpText::keyCannotRun, {xpFailureCause::osErrorText(errno)});
    return false;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    *error = xpToolText::say(xpText::keyCannotRun, {xpFailureCause::osErrorText(errno)});
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  pid_t pid = -1;
  const int spawned = spawnShell(argv, envp.data(), outPipe[1], errPipe[1], &pid);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    *error = xpToolText::say(xpText::keyCannotRun, {xpFailureCause::osErrorText(spawned)});
    return false;
  }

  std::string out, err;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeLimit_;
  Clock::time_point shellEnded, nextGroupLook = Clock::now();
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2, status = 0;
  bool exited = false;
  Ending ending = Ending::finished;
  std::string stopSignal;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (xpInterrupt::requested() || (cancel != nullptr && cancel->load())) {
      ending = Ending::interrupted;
      break;
    }
    if (now >= deadline) {
      ending = Ending::timedOut;
      break;
    }
    if (!exited) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
      if (done == pid && WIFSTOPPED(status)) {
        ending = Ending::stopped;
        stopSignal = signalName(WSTOPSIG(status));
        break;
      }
      if (done == pid || (done < 0 && errno != EINTR)) {
        exited = true;
        shellEnded = now;
      }
    }
    if (exited && open == 0) break;
    if (exited && now - shellEnded >= kHeldOutputGrace) {
      ending = Ending::outputHeld;
      break;
    }
    // A program the shell started can be stopped at the terminal while the shell waits on it.
    if (now >= nextGroupLook) {
      nextGroupLook = now + kGroupLookPeriod;
      if (groupHasStoppedMember(pid)) {
        // The shell may have stopped since it was last asked: its own signal is exact.
        ending = Ending::stopped;
        stopSignal = "SIGTTIN, SIGTTOU";
        if (!exited && ::waitpid(pid, &status, WNOHANG | WUNTRACED) == pid) {
          if (WIFSTOPPED(status)) {
            stopSignal = signalName(WSTOPSIG(status));
          } else {
            exited = true;
          }
        }
        break;
      }
    }
    if (::poll(fds, 2, open > 0 ? kPollMs : kShellPollMs) < 0 && errno != EINTR) break;
    open -= readReady(fds, &out, &err);
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  if (ending != Ending::finished) {
    // The whole group: what the command started goes with it (a killed shell leaves its
    // children running). SIGKILL ends stopped members too.
    ::kill(-pid, SIGKILL);
    if (!exited) ::waitpid(pid, &status, 0);
    *error = endingText(ending, stopSignal, timeLimit_);
    return false;
  }
  const std::string stderrText = errorText(err);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = WIFEXITED(status)
                 ? xpToolText::say(xpText::keyFailedStatus, {std::to_string(WEXITSTATUS(status))})
                 : xpToolText::say(xpText::keyKilled, {std::to_string(WTERMSIG(status))});
    *error = withStderr(*error, stderrText);
    return false;
  }
  const std::string first = trimEnd(out.substr(0, out.find('\n')));
  if (first.empty()) {
    *error = withStderr(xpToolText::say(xpText::keyPrintedNone), stderrText);
    return false;
  }
  *key = first;
  return true;
}

#endif
