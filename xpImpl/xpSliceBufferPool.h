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
#include <mutex>
#include <vector>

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
  Lease tryAcquire();
  // Whether tryAcquire would find a buffer now.
  bool available();
  // Called after every return, with no pool lock held (the pool's worker waits on it).
  void setReturnListener(std::function<void()> listener);

  // Read-outs for tests and benchmarks.
  size_t lentCount();
  size_t mostLent();  // the largest lentCount seen
  void resetMostLent();

 private:
  xpSliceBufferPool();
  void giveBack(uint8_t* buffer);

  std::mutex lock_;
  std::function<void()> returnListener_;  // guarded by lock_; copied out to be called
  std::vector<uint8_t*> free_;  // guarded by lock_; allocated, not lent
  size_t allocated_ = 0;        // guarded by lock_; never more than kMaxBuffers
  size_t lent_ = 0;             // guarded by lock_
  size_t mostLent_ = 0;         // guarded by lock_
};
