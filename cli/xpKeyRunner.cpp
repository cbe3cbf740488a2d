/*
 * Queues files for a pool of threads that grows on demand and gathers the results for the caller.
 * start() queues a file and may add a thread; work() takes the oldest file, runs the command with
 * mu_ released, stores the outcome in done_ and calls onDone_. take() then empties done_ in one
 * swap.
 */
#include "xpKeyRunner.h"

xpKeyRunner::xpKeyRunner(std::string command, int workers, std::function<void()> onDone,
                         std::chrono::milliseconds timeLimit)
    : command_(std::move(command), timeLimit),
      workers_(static_cast<size_t>(workers > 0 ? workers : 1)), onDone_(std::move(onDone)) {}

xpKeyRunner::~xpKeyRunner() {
  // Set before the joins, so that a running command ends early instead of using up its time limit.
  cancel_.store(true);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Changed under mu_, so a thread between testing the wait condition and going to sleep cannot
    // miss the wake-up.
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void xpKeyRunner::start(size_t ticket, xpKeyCommand::Facts facts) {
  bool needThread = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    waiting_.emplace_back(ticket, std::move(facts));
    // A thread that is about to wait again may not count as idle yet: at worst one more
    // thread starts, never more than workers_.
    needThread = idle_ < waiting_.size() && threads_.size() < workers_;
  }
  if (needThread) threads_.emplace_back([this] { work(); });
  wake_.notify_one();
}

std::vector<xpKeyRunner::Outcome> xpKeyRunner::take() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Outcome> out;
  out.swap(done_);
  return out;
}

void xpKeyRunner::work() {
  for (;;) {
    std::pair<size_t, xpKeyCommand::Facts> next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      if (stopping_) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Outcome outcome;
    outcome.ticket = next.first;
    outcome.ok = command_.keyFor(next.second, &outcome.key, &outcome.error, &cancel_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // An outcome that arrives once shutdown has begun is dropped without calling onDone_.
      if (stopping_) return;
      done_.push_back(std::move(outcome));
    }
    onDone_();
  }
}
