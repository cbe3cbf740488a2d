// TerminalRun: a program of the build run on a pseudo-terminal, as a user at a terminal runs
// it: stdout and stderr are the terminal (so isatty holds and the tool draws its live lines),
// stdin is /dev/null. The terminal is in raw mode, so what the program wrote arrives
// unchanged (no "\n" to "\r\n"). stdin is the terminal too, so a prompt waits for an answer
// that never comes. Started with posix_spawn, safe while test threads run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace terminal {

struct Run {
  int exitCode = -1;
  int termSignal = 0;
  bool timedOut = false;
  std::string screen;  // every byte written to the terminal, stdout and stderr together
  std::string describe() const;
};

// environment: "NAME=value" entries added to (or replacing in) the test's own. With a signal,
// it is sent once, signalAfter from the start.
Run run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& environment,
        std::chrono::milliseconds timeout = std::chrono::seconds(120), int signal = 0,
        std::chrono::milliseconds signalAfter = std::chrono::milliseconds(0));

}  // namespace terminal
