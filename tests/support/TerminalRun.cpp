/*
 * Runs a program with a new pseudo-terminal as its standard streams and collects what it writes
 * there. The run goes through fixed stages: open and set up both ends, build the environment and
 * arguments, spawn, read until the terminal closes or time runs out, then collect the exit status.
 * If a stage before the reading fails, the result keeps exit code -1 and its screen text says what
 * went wrong.
 */
#include "support/TerminalRun.h"

#include "support/ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace terminal {

std::string Run::describe() const {
  return "exit " + std::to_string(exitCode) + " signal " + std::to_string(termSignal) +
         (timedOut ? " TIMED OUT" : "") + "\n--- terminal\n" + screen;
}

Run run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& environment, std::chrono::milliseconds timeout,
        int signal, std::chrono::milliseconds signalAfter) {
  Run result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    result.screen = "no pseudo-terminal";
    if (master >= 0) close(master);
    return result;
  }
  char name[128] = {0};
  ptsname_r(master, name, sizeof name);
  // Close-on-exec keeps this descriptor out of the child, which gets only the copies made by dup2
  // on 0, 1 and 2. O_NOCTTY keeps the terminal from becoming the test process's controlling one.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    result.screen = "cannot open the terminal's other end";
    close(master);
    if (slave >= 0) close(slave);
    return result;
  }
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  ioctl(slave, TIOCSWINSZ, &size);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t n = eq != nullptr ? static_cast<size_t>(eq - *e) : std::strlen(*e);
    bool replaced = false;
    for (const std::string& change : environment) {
      // The whole name must match: "LANG=C" replaces an inherited "LANG=en" but leaves
      // "LANGUAGE=en" alone.
      replaced = replaced ||
                 (change.size() > n && change[n] == '=' && change.compare(0, n, *e, n) == 0);
    }
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not be changed or resized before the
  // spawn.
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end open, the terminal would never report the child's end and the
  // loop below would run to its deadline.
  close(slave);
  if (rc != 0) {
    close(master);
    result.screen = "cannot start " + program;
    return result;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + timeout;
  bool signalled = false;
  // The terminal reports EIO once the last holder of its other end has closed it.
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (signal != 0 && !signalled && std::chrono::steady_clock::now() - started >= signalAfter) {
      // Nothing has waited for the child yet, so pid cannot have passed to another process even if
      // the child has already exited.
      kill(pid, signal);
      signalled = true;
    }
    pollfd p{master, POLLIN, 0};
    // The 20 ms limit brings the loop back to the deadline and signal checks while the program is
    // silent.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.screen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  // A program can close the terminal and go on running, so waiting for its exit falls under the
  // same deadline.
  const ChildProcess::Ending ending = ChildProcess::waitForEnd(pid, deadline);
  result.timedOut = result.timedOut || ending.timedOut;
  result.exitCode = ending.exitCode;
  result.termSignal = ending.termSignal;
  return result;
}

}  // namespace terminal
