#include "xpImpl/xpBlockHashThread.h"

#include <system_error>

#include "common/xpMutexLock.h"

#include "xpImpl/xpFileHasher.h"

xpBlockHashThread::xpBlockHashThread(bool inlineOnly) {
  if (inlineOnly) return;
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the run still completes, hashing between its reads.
  }
}

xpBlockHashThread::~xpBlockHashThread() {
  if (!worker_.joinable()) return;
  {
    xpMutexLock lock(lock_);
    stopping_ = true;
  }
  submitted_.notify_one();
  worker_.join();
}

void xpBlockHashThread::submit(const uint8_t* data, uint32_t count, bool last) {
  Block* slot = nullptr;
  {
    xpMutexLock lock(lock_);
    slot = &ring_[(first_ + count_) % kMaxInFlight];
    slot->data = data;
    slot->count = count;
    slot->last = last;
    ++count_;
  }
  if (worker_.joinable()) {
    submitted_.notify_one();
    return;
  }
  hash(*slot);
  xpMutexLock lock(lock_);
  ++hashed_;
}

xpBlockHashThread::Entry xpBlockHashThread::take() {
  xpMutexLock lock(lock_);
  lock.wait(done_, [this]() REQUIRES(lock_) { return hashed_ > 0; });
  const Entry entry = ring_[first_].entry;
  first_ = (first_ + 1) % kMaxInFlight;
  --count_;
  --hashed_;
  return entry;
}

size_t xpBlockHashThread::inHand() const {
  xpMutexLock lock(lock_);
  return count_;
}

void xpBlockHashThread::hash(Block& block) {
  constexpr uint32_t kPiece = xpFileHasher::kPieceSize;
  for (uint32_t fed = 0; fed < block.count; fed += kPiece) {
    sha_.update(block.data + fed, block.count - fed < kPiece ? block.count - fed : kPiece);
  }
  if (block.last) {
    sha_.final();
    sha_.getHash(block.entry.bytes);
  } else {
    sha_.getState(block.entry.bytes, nullptr);
  }
}

void xpBlockHashThread::run() {
  xpMutexLock lock(lock_);
  for (;;) {
    // The destructor stops only after the blocks in hand are hashed: their owner may still
    // take them, and their bytes must not be read after it has moved on.
    lock.wait(submitted_, [this]() REQUIRES(lock_) { return stopping_ || count_ > hashed_; });
    if (count_ == hashed_) return;
    Block& block = ring_[(first_ + hashed_) % kMaxInFlight];
    lock.unlock();
    hash(block);
    lock.lock();
    ++hashed_;
    done_.notify_one();
  }
}
