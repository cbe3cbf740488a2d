// xpBlockHashThread: the hashing half of a file hashing run. The run's own thread reads
// block i + 1 through the host's file object while this thread hashes block i, so a file costs
// about max(read, hash) per block instead of their sum; the host's file object never leaves
// the run's thread.
//
// Blocks are hashed in submission order into one xpSHA1 engine; each yields its 20-byte list
// entry (the chaining state, or the digest for the block submitted as last). At most
// kMaxInFlight blocks are submitted and not yet taken; the caller keeps a block's bytes
// unchanged until it has taken that block's entry.
//
// With inline mode (a one-block file, or a thread that could not be started) submit hashes on
// the caller's thread; the results are the same.
//
// Thread-safety: one caller thread uses the object; the worker touches only the engine and the
// submitted bytes. lock_ guards the queue and the stop flag; it is never held while hashing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <thread>

#include "common/xpMutex.h"
#include "common/xpSHA1.h"

class xpBlockHashThread {
 public:
  static constexpr size_t kMaxInFlight = 2;
  struct Entry {
    uint8_t bytes[xpSHA1::kDigestSize];
  };

  // Starts the worker unless inlineOnly is set or the thread cannot be created.
  explicit xpBlockHashThread(bool inlineOnly);
  // Waits for the blocks in hand (their bytes may still be read) and joins the worker.
  ~xpBlockHashThread();
  xpBlockHashThread(const xpBlockHashThread&) = delete;
  xpBlockHashThread& operator=(const xpBlockHashThread&) = delete;

  // Queues count bytes at data as the next block; last finishes the engine after it. Needs
  // fewer than kMaxInFlight blocks in hand.
  void submit(const uint8_t* data, uint32_t count, bool last) EXCLUDES(lock_);
  // The entry of the oldest block in hand, once it is hashed. Needs a block in hand.
  Entry take() EXCLUDES(lock_);
  // Blocks submitted and not yet taken.
  size_t inHand() const EXCLUDES(lock_);

 private:
  struct Block {
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    bool last = false;
    Entry entry{};
  };

  // Feeds one block to the engine in the service's 64 KiB pieces and fills its entry.
  void hash(Block& block);
  void run() EXCLUDES(lock_);

  xpSHA1 sha_;  // the worker's alone while it runs; the caller's in inline mode

  // A ring of the blocks in hand, oldest at first_: [first_, first_ + hashed_) are hashed,
  // the next (if any) is the one the worker is on. A slot's fields are written by submit
  // before it is counted and its entry by the worker before it is counted as hashed, so each
  // side reads a slot's fields only after seeing the count under lock_.
  mutable xpMutex lock_;
  std::condition_variable submitted_;  // with lock_; a block was queued, or stopping_
  std::condition_variable done_;       // with lock_; a block's entry is ready
  Block ring_[kMaxInFlight];
  size_t first_ GUARDED_BY(lock_) = 0;
  size_t count_ GUARDED_BY(lock_) = 0;
  size_t hashed_ GUARDED_BY(lock_) = 0;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread worker_;     // not joinable in inline mode
};
