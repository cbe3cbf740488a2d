// xpUploadPool: where a task hands the slices it makes, and how it stops them. The
// worker pool (xpUploadThreadPool) implements it; tests hand tasks a recorder that sends
// nothing.
//
// Thread safety: as the pool's: every operation is safe from any thread; a task calls them
// from its jobs on serial queue 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

class xpUploadSliceBase;

class xpUploadPool {
 public:
  virtual ~xpUploadPool() = default;
  // Appends the slices, in order; they are posted in that order.
  virtual void enqueue(const std::vector<std::shared_ptr<xpUploadSliceBase>>& slices) = 0;
  // While paused nothing is taken; returns once a slice already taken has been posted.
  virtual void pauseDispatch() = 0;
  virtual void resumeDispatch() = 0;
  // Aborts the requests in flight of one task.
  virtual void cancelTaskRequests(const std::string& taskID) = 0;
};
