// xpSliceBufferPool: the reusable 512 KiB buffers that data slices read file bytes into and
// lend to their requests. At most kMaxBuffers are lent at once, whatever the number of
// channels a server grants: the pool's worker takes a data slice only while a buffer is free
// (xpUploadThreadPool), so slices wait in its queue, not in memory-holding requests. A buffer
// comes back when the request holding it has ended and stays allocated, already faulted in,
// for the next slice.
//
// Thread-safety: every member may be called from any thread. lock_ guards the free list and
// the counts and is a leaf: nothing else is taken under it, and the return listener runs after
// it is released. Buffers come back on whichever thread drops a request's last reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/xpMutex.h"

class xpSliceBufferPool {
 public:
  // Enough for every connection of the upload session to have one packet in flight and the
  // next ready, with room for a second task's packets.
  static constexpr size_t kMaxBuffers = 8;
  static constexpr size_t kBufferBytes = 524288;

  // A lent buffer of kBufferBytes; it returns to the pool when the last copy is released.
  using Lease = std::shared_ptr<uint8_t>;

  // The process-wide pool; never destroyed (requests may give buffers back during exit).
  static xpSliceBufferPool& shared();

  // A free buffer, or null while all kMaxBuffers are lent (or memory ran out).
  Lease tryAcquire() EXCLUDES(lock_);
  // Whether tryAcquire would find a buffer now.
  bool available() EXCLUDES(lock_);
  // Called after every return, with no pool lock held (the pool's worker waits on it).
  void setReturnListener(std::function<void()> listener) EXCLUDES(lock_);

  // Read-outs for tests and benchmarks.
  size_t lentCount() EXCLUDES(lock_);
  size_t mostLent() EXCLUDES(lock_);  // the largest lentCount seen
  void resetMostLent() EXCLUDES(lock_);

 private:
  xpSliceBufferPool();
  void giveBack(uint8_t* buffer) EXCLUDES(lock_);

  xpMutex lock_;
  std::function<void()> returnListener_ GUARDED_BY(lock_);  // copied out to be called
  std::vector<uint8_t*> free_ GUARDED_BY(lock_);  // allocated, not lent
  size_t allocated_ GUARDED_BY(lock_) = 0;        // never more than kMaxBuffers
  size_t lent_ GUARDED_BY(lock_) = 0;
  size_t mostLent_ GUARDED_BY(lock_) = 0;
};
