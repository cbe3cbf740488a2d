// xpFileHasher: the file hashing service behind xpRESTfulSDKPrv::calcSHA, startCalcSHA and
// stopCalcSHA. It reads a file through the host's file object in 512 KiB blocks and builds
// its block state list (xpSHA1): the chaining state after every block, the digest last.
// While one block is hashed (xpBlockHashThread) the next is read, on the run's own thread:
// the host's file object and every callback stay on the thread that calls or runs the job.
//
// It also owns the set of its background jobs (shaJobs): a file ID is in the set from
// startCalcSHA until its job ends or stopCalcSHA takes it out. Jobs run one at a time on
// serial queue kHashQueue, which also delivers all their callbacks. The core owns the one the
// host uses; the delegate comes through the host link, fetched for every run.
//
// Thread safety: every member may be called from any thread. shaJobsLock guards shaJobs and
// nothing else, is held only for a lookup or a change, and never across a call into the host
// (writeLog aside, which is allowed under a library lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/xpErrorCodes.h"
#include "common/xpMutex.h"
#include "xpImpl/xpHostLink.h"
#include "xpImpl/xpRuntime.h"
#include "xpRESTfulDelegate.h"

class xpFileHasher {
 public:
  static constexpr uint32_t kBlockSize = 524288;
  // Pieces in which a block is fed to the engine.
  static constexpr uint32_t kPieceSize = 65536;
  // Background result when a read delivered nothing or the file gave a negative size.
  static constexpr int kUnreadableFile = xpErrorCode::kReadDataFailed;
  // Background result when the block buffer could not be allocated.
  static constexpr int kOutOfMemory = xpErrorCode::kHashBufferUnavailable;

  // host: the delegate's file objects and callbacks; runtime: serial queue 6 (kHashQueue),
  // where background jobs run. A background job holds the hasher by reference, so the hasher
  // must outlive its jobs (the core's is never destroyed).
  xpFileHasher(std::shared_ptr<const xpHostLink> host, std::shared_ptr<xpRuntime> runtime);
  xpFileHasher(const xpFileHasher&) = delete;
  xpFileHasher& operator=(const xpFileHasher&) = delete;

  // Hashes fileID on the calling thread. Empty list on any failure.
  std::vector<std::string> calcSHA(const std::string& fileID);
  // Queues a background job unless one for fileID is already queued or running.
  void startCalcSHA(const std::string& fileID);
  // Withdraws fileID's job: it stops before its next block without a finish callback.
  void stopCalcSHA(const std::string& fileID);

 private:
  // How a hashing run ended.
  enum class End {
    NoFile,     // createFile gave nothing: nobody to report to
    Withdrawn,  // stopCalcSHA took the job out between blocks
    Finished,   // success or failure, a finish callback is due
  };
  struct Outcome {
    End end = End::NoFile;
    std::vector<std::string> shaList;
    int errorCode = 0;
    int64_t fileSize = 0;
  };

  // The whole run over fileID: file object, open, size, blocks, close, hand back. background
  // adds the withdrawal check and a progress callback per block.
  Outcome hashFile(xpRESTfulDelegate& delegate, const std::string& fileID, bool background);
  // The queued job of startCalcSHA.
  void runBackgroundJob(const std::string& fileID);
  // Reads count bytes at offset; 0 when the block is complete, else the failure code.
  static int readBlock(xpRESTfulFile& file, uint8_t* buffer, uint32_t count, int64_t offset);
  bool isQueued(const std::string& fileID);
  void forget(const std::string& fileID);

  const std::shared_ptr<const xpHostLink> host_;
  const std::shared_ptr<xpRuntime> runtime_;

  xpMutex shaJobsLock;
  std::set<std::string> shaJobs GUARDED_BY(shaJobsLock);
};
