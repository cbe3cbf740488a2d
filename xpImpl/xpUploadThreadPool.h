// xpUploadThreadPool: the process-wide dispatcher that hands slices to the HTTP layer. Tasks
// give it batches of slices; one worker thread takes them in FIFO order and calls each
// slice's postPacket, which has the slice's runtime send the request on the shared upload
// session (the worker's own connection wrapper opens it and serves aborts and resets).
// Posting never waits for the answer, so one worker keeps any number of requests in flight;
// parallel transfer comes from the shared upload session, not from threads. A data slice is taken
// only while a buffer of xpSliceBufferPool is free, so the memory held by requests in flight stays
// bounded however many channels a server grants; the slices behind it wait, in order, in the queue.
// A "pool" of one worker: the name is the one its log lines and the host's tools know.
//
// Thread-safety: every operation is safe from any thread. enqueue, pauseDispatch,
// cancelTaskRequests and resumeDispatch come from task jobs on serial queue 0;
// resetConnection from host threads. Locks: queueLock_ (queue_, paused_), workersLock_
// (workers_), wrappersLock_ (wrappers_, lastResetTime_); never two of them at once, and
// postPacket runs with none held. Under queueLock_ the worker asks the buffer pool (a leaf
// lock); a returned buffer takes queueLock_ only to wake the worker, after the pool's lock is
// released. Slices are posted strictly in enqueue order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/xpMutex.h"
#include "xpImpl/xpUploadPool.h"
#include "xpUploadSingleton.h"

class xpClock;
class xpUploadSliceBase;
class xpMultiCurlWrapper;

class xpUploadThreadPool : public xpUploadSingleton<xpUploadThreadPool>, public xpUploadPool {
 public:
  // One worker: slices are posted strictly in enqueue order, which the protocol relies on
  // (a control packet before its data). Not a tuning knob.
  static constexpr size_t kMaxWorkers = 1;

  // Appends the slices, in order, and starts the worker if none runs yet.
  void enqueue(const std::vector<std::shared_ptr<xpUploadSliceBase>>& slices) override
      EXCLUDES(queueLock_, workersLock_);
  // While paused the worker takes nothing from the queue. Returns once a slice the worker had
  // already taken is posted, so a cancelTaskRequests that follows reaches its request too.
  // Never call it from the worker (postPacket).
  void pauseDispatch() override EXCLUDES(queueLock_);
  void resumeDispatch() override EXCLUDES(queueLock_);
  // Aborts the requests in flight of one task. Its queued slices stay queued; the task has
  // marked them dropped, so they send nothing when their turn comes.
  void cancelTaskRequests(const std::string& taskID) override EXCLUDES(wrappersLock_);
  // Aborts every request in flight, at most once per second of clock (the core's).
  void resetConnection(const xpClock& clock) EXCLUDES(wrappersLock_);

  // Read-outs for tests.
  size_t queuedCount() EXCLUDES(queueLock_);
  size_t workerCount() EXCLUDES(workersLock_);
  bool isPaused() EXCLUDES(queueLock_);
  // Whether the worker waits for a slice buffer: the front slice needs one and none is free.
  bool isWaitingForBuffer() EXCLUDES(queueLock_);
  // How often the worker found nothing it could take and went (back) to sleep; a wake-up
  // that gives it nothing to do shows as one more.
  uint64_t workerSleeps() EXCLUDES(queueLock_);

 protected:
  xpUploadThreadPool();
  ~xpUploadThreadPool() override;
  friend class xpUploadSingleton<xpUploadThreadPool>;

 private:
  void workerLoop();
  // Whether the front slice may be taken now (a buffer is free if it needs one). queueLock_
  // held, queue_ not empty.
  bool frontCanGo() REQUIRES(queueLock_);

  xpMutex workersLock_;
  std::list<std::thread> workers_ GUARDED_BY(workersLock_);  // never more than kMaxWorkers

  xpMutex queueLock_;
  std::condition_variable wakeUp_;  // with queueLock_; signalled when a slice may be taken
  std::condition_variable postDone_;  // with queueLock_; signalled when a postPacket returns
  std::deque<std::shared_ptr<xpUploadSliceBase>> queue_ GUARDED_BY(queueLock_);
  bool paused_ GUARDED_BY(queueLock_) = false;
  bool posting_ GUARDED_BY(queueLock_) = false;  // the worker is inside postPacket
  bool waitingForBuffer_ GUARDED_BY(queueLock_) = false;  // set by the worker's wait
  uint64_t sleeps_ GUARDED_BY(queueLock_) = 0;

  xpMutex wrappersLock_;
  std::list<std::shared_ptr<xpMultiCurlWrapper>> wrappers_ GUARDED_BY(wrappersLock_);
  int64_t lastResetTime_ GUARDED_BY(wrappersLock_) = 0;
};
