/*
 * Spawns a program with its stdout and stderr on two pipes and serves both from one poll loop, so
 * neither can fill up unnoticed while the other is read. The same loop checks the deadline and
 * decides when to send signals, using what has arrived on stdout, the time passed or, when output
 * is held, the child's state in /proc. Once the pipes are done with, waitForEnd reaps the child
 * and supplies its exit code or signal. If the pipes or the spawn fail, the result keeps exitCode
 * -1.
 */
#include "support/ChildProcess.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string ChildProcess::Result::describe() const {
  return "exit " + std::to_string(exitCode) + " signal " + std::to_string(termSignal) +
         (timedOut ? " TIMED OUT" : "") + "\n--- stdout\n" + out + "\n--- stderr\n" + err;
}

ChildProcess::Result ChildProcess::run(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout,
                                       const std::string& interruptOn) {
  Options options;
  options.timeout = timeout;
  options.interruptOn = interruptOn;
  return run(program, args, options);
}

namespace {

// environ with the given "NAME=value" entries in place of any of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - *e) : std::strlen(*e);
    bool replaced = false;
    for (const std::string& change : changes) {
      // A change matches when its '=' stands right where the inherited name ends. For HOME the
      // length is 4: "HOME=/x" has '=' at index 4 and replaces it, while "HOMEX=1" has 'X' there
      // and does not.
      replaced = replaced || (change.size() > nameLength && change[nameLength] == '=' &&
                              change.compare(0, nameLength, *e, nameLength) == 0);
    }
    if (!replaced) all.emplace_back(*e);
  }
  all.insert(all.end(), changes.begin(), changes.end());
  return all;
}

// Whether a thread of pid is in write(2) on its stdout, which a full pipe keeps it in.
bool blockedWritingStdout(pid_t pid) {
  // Every thread is looked at, since the one writing need not be the main thread.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  // The syscall file starts with the call number and then the arguments in hex, the first being
  // the descriptor. The trailing space keeps 0x1 from also matching 0x10. A thread that is not in
  // a system call shows other text and fails the match.
  const std::string writing = std::to_string(SYS_write) + " 0x1 ";
  bool blocked = false;
  while (dirent* e = readdir(dir)) {
    std::ifstream call(tasks + "/" + e->d_name + "/syscall");
    std::string line;
    blocked = blocked || (std::getline(call, line) && line.rfind(writing, 0) == 0);
  }
  closedir(dir);
  return blocked;
}

// Whether signal sig sent to pid still waits to be taken (it would merge with the next one).
bool signalPending(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // ShdPnd holds signals sent to the whole process, as kill does, and SigPnd those sent to one
    // thread.
    if (line.rfind("ShdPnd:", 0) != 0 && line.rfind("SigPnd:", 0) != 0) continue;
    std::istringstream hex(line.substr(7));
    unsigned long long mask = 0;
    hex >> std::hex >> mask;
    // Signal n is bit n - 1 of the mask: SIGINT is 2, so a mask of 2 shifted right by 1 leaves the
    // lowest bit set.
    if ((mask >> (sig - 1)) & 1ULL) return true;
  }
  return false;
}

}  // namespace

ChildProcess::Result ChildProcess::run(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const Options& options) {
  Result run;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of spawned programs. A stray copy of a write
  // end would hold back end-of-file here; the copies made by dup2 below do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  // One page of pipe: the child's progress fills it in seconds once it is no longer read.
  if (options.holdOutputForInterrupts) fcntl(outPipe[0], F_SETPIPE_SZ, 4096);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of all, which must stay unchanged until the spawn has
  // returned; envp relies on envText in the same way.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> envText = childEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads would never see end-of-file after the child
  // exits.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    run.err = "cannot start " + program;
    return run;
  }

  const auto deadline = started + options.timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool holding = false;  // stdout is left unread
  while (open > 0) {
    // Checked on every turn, and poll waits at most 100 ms, so a silent child overruns the
    // deadline only slightly.
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // Holding ends once stderr is closed; stdout is then read again, which collects what was left
    // in the pipe.
    holding = holding && fds[1].fd >= 0;
    fds[0].events = holding ? 0 : POLLIN;
    if (poll(fds, 2, 100) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll reports a hang-up even when no events are asked for, so clearing events alone would
      // not stop a read of the held stdout.
      if (holding && i == 0) continue;
      // A closed pipe has descriptor -1, which poll ignores. POLLHUP has to count as readable,
      // because end-of-file may come without POLLIN.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      if (i == 0 && options.onOutput) options.onOutput(run.out);
    }
    // The search covers all output so far, so a text split between two reads is still found.
    const bool onText = !options.interruptOn.empty() &&
                        run.out.find(options.interruptOn) != std::string::npos;
    const bool onTime = options.interruptAfter.count() > 0 &&
                        std::chrono::steady_clock::now() - started >= options.interruptAfter;
    if (!run.interruptSent && (onText || onTime) && options.holdOutputForInterrupts) {
      holding = fds[1].fd >= 0;
      int unread = 0;
      // Both signs are needed: a thread may be in write for a moment with room left in the pipe,
      // and a half-full pipe (2048 of 4096 bytes) does not prove that anyone is waiting. Until
      // both hold, the loop goes round again with interruptSent still false, so the attempt is
      // repeated.
      if (ioctl(fds[0].fd, FIONREAD, &unread) != 0 || unread < 2048 || !blockedWritingStdout(pid)) {
        continue;
      }
      for (int k = 0; k < options.interrupts; ++k) {
        // The deadline bounds this wait, in case the child never takes the signal.
        while (k > 0 && signalPending(pid, options.interruptSignal) &&
               std::chrono::steady_clock::now() < deadline) {
          usleep(1000);
        }
        kill(pid, options.interruptSignal);
      }
      run.interruptSent = true;
    } else if (!run.interruptSent && (onText || onTime)) {
      for (int k = 0; k < options.interrupts; ++k) {
        if (k > 0) usleep(20000);
        kill(pid, options.interruptSignal);
      }
      run.interruptSent = true;
    }
  }
  // After a timeout the loop is left with descriptors still open.
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  // Both streams are closed; a child still alive gets the rest of the deadline.
  const Ending ending = waitForEnd(pid, deadline);
  // A child killed in the loop may already be gone when waitForEnd looks, which then reports no
  // timeout; the OR keeps the earlier one.
  run.timedOut = run.timedOut || ending.timedOut;
  run.exitCode = ending.exitCode;
  run.termSignal = ending.termSignal;
  return run;
}

ChildProcess::Ending ChildProcess::waitForEnd(int pid,
                                              std::chrono::steady_clock::time_point deadline) {
  Ending ending;
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child runs, which leaves room to check the
  // deadline between calls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ending.timedOut = true;
      kill(pid, SIGKILL);
      // This wait may block, since SIGKILL cannot be caught; it reaps the child and fills status.
      // The result is then exitCode -1 with termSignal 9, unless the child ended by itself just
      // before.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.termSignal = WTERMSIG(status);
  return ending;
}
