// xpRetryPolicy: which failed uploads the tool tries again, and how long it waits first.
//
// A later try can pass a transport failure (the network went away, a server restarted, a
// gateway refused for a while), a busy or failing server, a server that lost the upload's
// session (a restart: its channels are unknown now) and a transfer the tool stopped for
// making no progress. It cannot pass a refused key, a file that is unreadable or
// changed, or a local setup fault (CA file, certificate), so those end the file at once.
// A new try is a new task for the same file and key: its control packet learns what the
// server already holds, so only the packets in flight when the try failed are sent again.
//
// Waits double from the first (5 s by default) up to 60 s, each lengthened by up to a
// quarter at random so that many clients that lost the same server do not return in step;
// three tries after the first therefore span at least 35 s, past a typical server restart.
// Randomness is injected (a function giving [0, 1)); the caller passes its own clock.
// Not thread-safe: one owner, the main thread.
#pragma once

#include <cstdint>
#include <functional>

class xpRetryPolicy {
 public:
  static constexpr int kDefaultRetries = 3;
  static constexpr int64_t kDefaultFirstWaitMs = 5000;
  static constexpr int64_t kMaxWaitMs = 60000;

  using Random = std::function<double()>;  // uniform in [0, 1)

  // retries: tries after the first; firstWaitMs: the wait before the second try.
  xpRetryPolicy(int retries, int64_t firstWaitMs, Random random);

  // Whether a file that ended with `code` could pass on a later try.
  static bool retryable(int code);
  // Whether a file whose try number `tries` (1 for the first) ended with `code` gets another.
  bool another(int code, int tries) const;
  // The wait after try number `tries` failed, jitter included.
  int64_t waitAfterMs(int tries) const;

  // A source of [0, 1) for the shipped tool, seeded from the system.
  static Random systemRandom();

 private:
  const int retries_;
  const int64_t firstWaitMs_;
  const Random random_;
};
