#include "xpImpl/xpSliceBufferPool.h"

#include <new>

#include "common/xpMutexLock.h"

namespace {

// Page-aligned like the hashing buffers: the host's read copies into it from the page cache,
// and a destination that is only 16-byte aligned makes that copy slower on some CPUs.
constexpr std::align_val_t kAlignment{4096};

}  // namespace

// Room for every buffer up front: a return (inside a lease's deleter) never allocates.
xpSliceBufferPool::xpSliceBufferPool() {
  xpMutexLock lock(lock_);
  free_.reserve(kMaxBuffers);
}

xpSliceBufferPool& xpSliceBufferPool::shared() {
  static xpSliceBufferPool* const instance = new xpSliceBufferPool();
  return *instance;
}

xpSliceBufferPool::Lease xpSliceBufferPool::tryAcquire() {
  uint8_t* buffer = nullptr;
  {
    xpMutexLock lock(lock_);
    if (!free_.empty()) {
      buffer = free_.back();
      free_.pop_back();
    } else if (allocated_ < kMaxBuffers) {
      buffer = static_cast<uint8_t*>(::operator new(kBufferBytes, kAlignment, std::nothrow));
      if (buffer == nullptr) return Lease();
      ++allocated_;
    } else {
      return Lease();
    }
    ++lent_;
    if (lent_ > mostLent_) mostLent_ = lent_;
  }
  // The control block is the only allocation per lease; the buffer itself is reused.
  return Lease(buffer, [this](uint8_t* p) { giveBack(p); });
}

bool xpSliceBufferPool::available() {
  xpMutexLock lock(lock_);
  return !free_.empty() || allocated_ < kMaxBuffers;
}

void xpSliceBufferPool::setReturnListener(std::function<void()> listener) {
  xpMutexLock lock(lock_);
  returnListener_ = std::move(listener);
}

void xpSliceBufferPool::giveBack(uint8_t* buffer) {
  std::function<void()> listener;
  {
    xpMutexLock lock(lock_);
    free_.push_back(buffer);
    --lent_;
    listener = returnListener_;
  }
  if (listener) listener();
}

size_t xpSliceBufferPool::lentCount() {
  xpMutexLock lock(lock_);
  return lent_;
}

size_t xpSliceBufferPool::mostLent() {
  xpMutexLock lock(lock_);
  return mostLent_;
}

void xpSliceBufferPool::resetMostLent() {
  xpMutexLock lock(lock_);
  mostLent_ = lent_;
}
