// ChildProcess: runs a program of the build (the xpupload tool) as a child, collects its
// stdout and stderr, and bounds the run by a timeout after which the child is killed. It can
// send SIGINT once as soon as stdout shows a given text, to test a clean stop half-way.
//
// Use from the test's thread. The child is started with posix_spawn, which is safe while the
// library's threads run in the test process.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  struct Result {
    int exitCode = -1;   // -1 unless the child exited normally
    int termSignal = 0;  // the signal that ended it, if one did
    bool timedOut = false;
    bool interruptSent = false;
    std::string out, err;
    // Exit status, signal and both streams, for assertion messages.
    std::string describe() const;
  };

  struct Options {
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    // SIGINT is sent once stdout contains interruptOn, or interruptAfter has passed since the
    // start (when not zero); `interrupts` of them, 20 ms apart (2: the impatient user).
    std::string interruptOn;
    std::chrono::milliseconds interruptAfter{0};
    int interrupts = 1;
    int interruptSignal = 2;  // SIGINT; SIGTERM or SIGHUP as a program or a terminal sends
    // Once interruptOn shows, stdout is no longer read (as a paused terminal) until the child
    // has closed stderr; the signals are sent once the child is blocked writing to stdout, each
    // after the last was taken, so the tool provably cannot end by itself in between (Linux).
    bool holdOutputForInterrupts = false;
    // "NAME=value" entries that replace or add to the environment ("NAME=" empties one).
    std::vector<std::string> environment;
    // Called with stdout so far after each read, on the caller's thread.
    std::function<void(const std::string& out)> onOutput;
  };

  // Runs program with args (stdin is /dev/null). When interruptOn is not empty, SIGINT is sent
  // once, as soon as stdout contains that text.
  static Result run(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(120),
                    const std::string& interruptOn = std::string());
  static Result run(const std::string& program, const std::vector<std::string>& args,
                    const Options& options);

  // How a child ended: reaped once it exits, killed (timedOut) once the deadline passes.
  struct Ending {
    int exitCode = -1;
    int termSignal = 0;
    bool timedOut = false;
  };
  static Ending waitForEnd(int pid, std::chrono::steady_clock::time_point deadline);
};
