// xpKeyRunner: runs the user's --key-command for several files at once, on threads of its own,
// so that the main loop goes on drawing, timing and following the uploads while keys are made
// (a key command may take seconds: a vault, a remote signer). At most `workers` commands run
// at once; files handed over beyond that wait their turn in order.
//
// start(), take() and the destructor are called on the main thread only. The pool's threads
// run the commands and call onDone after each outcome is stored, with no lock held. The
// destructor cancels the running commands (each is killed with its group), drops the waiting
// ones and joins the threads; onDone is not called after it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "xpKeyCommand.h"

class xpKeyRunner {
 public:
  struct Outcome {
    size_t ticket = 0;  // as handed to start()
    bool ok = false;
    std::string key;    // when ok
    std::string error;  // the cause in plain words otherwise
  };

  xpKeyRunner(std::string command, int workers, std::function<void()> onDone,
              std::chrono::milliseconds timeLimit = xpKeyCommand::kDefaultTimeLimit);
  ~xpKeyRunner();
  xpKeyRunner(const xpKeyRunner&) = delete;
  xpKeyRunner& operator=(const xpKeyRunner&) = delete;

  // Runs the command for one file; its outcome comes out of take() under `ticket`.
  void start(size_t ticket, xpKeyCommand::Facts facts);
  // The outcomes that came in since the last call, in the order they ended.
  std::vector<Outcome> take();

 private:
  void work();

  // Constant after construction.
  const xpKeyCommand command_;
  const size_t workers_;
  const std::function<void()> onDone_;

  std::atomic<bool> cancel_{false};  // set by the destructor; the commands poll it
  std::mutex mu_;                    // guards the members below it
  std::condition_variable wake_;     // a file was handed over, or stopping_
  std::deque<std::pair<size_t, xpKeyCommand::Facts>> waiting_;
  std::vector<Outcome> done_;
  size_t idle_ = 0;                  // threads waiting for a file
  bool stopping_ = false;

  std::vector<std::thread> threads_;  // main thread only; started as files need them
};
