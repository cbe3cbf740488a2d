#include "xpImpl/xpFileHasher.h"

#include <new>
#include <utility>

#include "common/xpLog.h"
#include "common/xpMutexLock.h"
#include "common/xpSHA1.h"
#include "common/xpSerialQueue.h"
#include "xpImpl/xpBlockHashThread.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSDK.cpp";

namespace {

// An opened host file: closed and handed back exactly once, on whichever path leaves first.
class OpenedFile {
 public:
  OpenedFile(xpRESTfulDelegate& delegate, xpRESTfulFile* file) : delegate_(delegate), file_(file) {}
  ~OpenedFile() { release(); }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  void release() {
    if (file_ == nullptr) return;
    file_->closeFile();
    delegate_.destroyFile(file_);
    file_ = nullptr;
  }

 private:
  xpRESTfulDelegate& delegate_;
  xpRESTfulFile* file_;
};

// Page-aligned: the host's read copies into it, and a destination that is only 16-byte
// aligned (what malloc gives a block this size) makes the kernel's page cache copy several
// times slower on some CPUs.
constexpr std::align_val_t kBufferAlignment{4096};
struct BlockBufferFree {
  void operator()(uint8_t* p) const { ::operator delete(p, kBufferAlignment); }
};
using BlockBuffer = std::unique_ptr<uint8_t, BlockBufferFree>;

BlockBuffer allocateBlockBuffer() {
  return BlockBuffer(static_cast<uint8_t*>(
      ::operator new(xpFileHasher::kBlockSize, kBufferAlignment, std::nothrow)));
}

std::string emptyInputDigest() {
  xpSHA1 sha;
  sha.final();
  uint8_t digest[xpSHA1::kDigestSize];
  sha.getHash(digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

}  // namespace

xpFileHasher::xpFileHasher(std::shared_ptr<const xpHostLink> host,
                           std::shared_ptr<xpRuntime> runtime)
    : host_(std::move(host)), runtime_(std::move(runtime)) {}

std::vector<std::string> xpFileHasher::calcSHA(const std::string& fileID) {
  const auto delegate = host_->getDelegate();
  if (!delegate) return {};
  Outcome outcome = hashFile(*delegate, fileID, false);
  if (outcome.end != End::Finished || outcome.errorCode != 0) return {};
  return std::move(outcome.shaList);
}

void xpFileHasher::startCalcSHA(const std::string& fileID) {
  {
    xpMutexLock lock(shaJobsLock);
    if (!shaJobs.insert(fileID).second) return;  // already queued or running
  }
  runtime_->post(kHashQueue, [this, fileID] { runBackgroundJob(fileID); });
}

void xpFileHasher::stopCalcSHA(const std::string& fileID) { forget(fileID); }

bool xpFileHasher::isQueued(const std::string& fileID) {
  xpMutexLock lock(shaJobsLock);
  return shaJobs.count(fileID) != 0;
}

void xpFileHasher::forget(const std::string& fileID) {
  xpMutexLock lock(shaJobsLock);
  shaJobs.erase(fileID);
}

void xpFileHasher::runBackgroundJob(const std::string& fileID) {
  const auto delegate = host_->getDelegate();
  if (!delegate) {
    forget(fileID);
    return;
  }
  Outcome outcome = hashFile(*delegate, fileID, true);
  switch (outcome.end) {
    case End::NoFile:
      forget(fileID);
      return;
    case End::Withdrawn:
      // Already out of the set; a fresh startCalcSHA may have put the ID back for a new job.
      return;
    case End::Finished:
      // Out of the set before the callback, so the host may queue the same file again from it.
      forget(fileID);
      delegate->onCalcSHAFinish(fileID, outcome.shaList, outcome.errorCode, outcome.fileSize);
      return;
  }
}

int xpFileHasher::readBlock(xpRESTfulFile& file, uint8_t* buffer, uint32_t count, int64_t offset) {
  // A short read is continued: the block's state, and whether it is the last block, were
  // settled for the full count.
  uint32_t done = 0;
  while (done < count) {
    const uint32_t wanted = count - done;
    uint32_t delivered = wanted;
    const int result = file.readFile(buffer + done, &delivered, offset + done);
    if (result != 0) {
      XPLOG_INFO("call readfile failed!");
      return result;
    }
    if (delivered == 0) {
      XPLOG_INFO("readFile sliceSize == 0!");
      return kUnreadableFile;
    }
    if (delivered > wanted) {
      XPLOG_ERROR("readFile delivered %u bytes, asked for %u", delivered, wanted);
      return kUnreadableFile;
    }
    done += delivered;
  }
  return 0;
}

xpFileHasher::Outcome xpFileHasher::hashFile(xpRESTfulDelegate& delegate,
                                             const std::string& fileID, bool background) {
  Outcome outcome;
  xpRESTfulFile* const file = delegate.createFile(fileID);
  if (file == nullptr) {
    XPLOG_ERROR("createFile failed! fileID=%s", fileID.c_str());
    return outcome;
  }
  outcome.end = End::Finished;
  const int openResult = file->openFile();
  if (openResult != 0) {
    XPLOG_ERROR("call openFile failed!! fileID=%s", fileID.c_str());
    delegate.destroyFile(file);
    outcome.errorCode = openResult;
    return outcome;
  }
  OpenedFile opened(delegate, file);

  const int64_t size = file->getFileSize();
  XPLOG_DEV("sha fileID=%s size=%lld", fileID.c_str(), static_cast<long long>(size));
  if (size == 0) {
    opened.release();
    if (!background) XPLOG_ERROR("empty SHA");
    outcome.shaList.push_back(emptyInputDigest());
    return outcome;
  }
  if (size < 0) {
    XPLOG_ERROR("bad file size=%lld fileID=%s", static_cast<long long>(size), fileID.c_str());
    outcome.errorCode = kUnreadableFile;
    outcome.fileSize = size;
    return outcome;
  }

  // Two block buffers serve the whole run: the next block is read into one while the other
  // is hashed. A one-block file needs only the first.
  const int64_t blockCount = (size + kBlockSize - 1) / kBlockSize;
  const BlockBuffer buffers[2] = {allocateBlockBuffer(),
                                  blockCount > 1 ? allocateBlockBuffer() : BlockBuffer()};
  if (!buffers[0] || (blockCount > 1 && !buffers[1])) {
    XPLOG_ERROR("malloc failed!");
    outcome.errorCode = kOutOfMemory;
    return outcome;
  }

  // Declared after the buffers: its destructor waits until they are no longer read.
  xpBlockHashThread hasher(blockCount < 2);
  int64_t readOffset = 0;   // where the next read starts; stays put after a failed read
  int64_t entryOffset = 0;  // where the oldest block in hand starts
  int readResult = 0;
  // Each pass hands out one block's entry. The withdrawal check and the failure come at the
  // same points as in a one-buffer loop: before every block that is still to be reported,
  // never after the last one.
  while (hasher.inHand() > 0 || readOffset < size) {
    if (background && !isQueued(fileID)) {
      outcome.end = End::Withdrawn;
      outcome.shaList.clear();
      return outcome;
    }
    while (readResult == 0 && readOffset < size &&
           hasher.inHand() < xpBlockHashThread::kMaxInFlight) {
      const bool last = readOffset + kBlockSize >= size;
      const uint32_t count = last ? static_cast<uint32_t>(size - readOffset) : kBlockSize;
      uint8_t* const buffer = buffers[(readOffset / kBlockSize) % 2].get();
      readResult = readBlock(*file, buffer, count, readOffset);
      if (readResult != 0) break;
      hasher.submit(buffer, count, last);
      readOffset += count;
    }
    if (hasher.inHand() == 0) break;  // only after a failed read: nothing more to report
    const xpBlockHashThread::Entry entry = hasher.take();
    if (background) delegate.onCalcSHAProgress(fileID, size, entryOffset);
    entryOffset += kBlockSize;
    XPLOG_DEV("calc sha=%s", toHex(entry.bytes, sizeof(entry.bytes)).c_str());
    outcome.shaList.emplace_back(reinterpret_cast<const char*>(entry.bytes), sizeof(entry.bytes));
  }
  if (readResult != 0) {
    outcome.shaList.clear();
    outcome.errorCode = readResult;
  }
  outcome.fileSize = size;
  return outcome;
}
