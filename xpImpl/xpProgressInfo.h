// xpProgressInfo: one upload task's progress and speed bookkeeping. It turns the transfer
// progress of the slices in flight and the server's acknowledgements into the figures of
// onTaskProgress: the uploaded size, a speed measured over a window of the last 20 reports,
// and the two derived figures exSpeed and gainSpeed.
//
// Not thread-safe: only the task's jobs on serial queue 0 touch it. The clock and the random
// source are injectable so the arithmetic can be checked without sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "common/xpClock.h"

// What the host is told in one onTaskProgress call.
struct xpProgressReport {
  int64_t fileSize = 0;
  int64_t uploadedSize = 0;
  int64_t speed = 0;
  int64_t exSpeed = 0;
  int64_t gainSpeed = 0;
  uint32_t flowState = 0;
};

class xpProgressInfo {
 public:
  using RandomSource = std::function<uint32_t()>;  // uniformly distributed integers

  // clock: the task's (report times and the speed window). An empty random source selects
  // a seeded pseudo-random engine.
  explicit xpProgressInfo(std::shared_ptr<const xpClock> clock,
                          RandomSource random = RandomSource());

  // Transfer progress of the slice at offset: sent of its size file bytes are on the way.
  // Returns true and fills *report when the host is to be called now. speedLimit is the
  // task's field: a task without a limit gets the default one here, for the rest of its run.
  bool updateProgress(int64_t offset, int64_t sent, int64_t size, int64_t fileSize,
                      uint32_t flowState, uint32_t& speedLimit, int64_t testSpeed,
                      xpProgressReport* report);
  // The server stored the slice at offset. knownSize is the slice's size when the task still
  // has it; it is credited when the slice never reported transfer progress, so a stretch that
  // went out in one go still counts. Only bytes no earlier acknowledgement covered are
  // credited (a server may ask for a stretch again); returns how many that were.
  int64_t updateProgress(int64_t offset, int64_t knownSize = 0);

  // A flow-state change: the next speed is measured from a fresh window.
  void clearSamples();
  // The server already held this many bytes when the upload began.
  void setStart(int64_t uploadedLength);

  // Acknowledged bytes plus the bytes of the slices in flight.
  int64_t totalUploaded() const;
  int64_t uploadedSize() const { return uploadedSize_; }
  int64_t startSize() const { return startSize_; }
  int64_t reportedSize() const { return reportedSize_; }
  size_t sampleCount() const { return samples_.size(); }
  size_t pendingCount() const { return pending_.size(); }

  static constexpr int64_t kReportIntervalMs = 200;
  static constexpr size_t kMaxSamples = 20;
  static constexpr uint32_t kDefaultSpeedLimit = 204800;

 private:
  struct Pending {  // keyed by the slice's offset
    int64_t sent = 0;
    int64_t size = 0;
    int64_t counted = 0;  // the part of sent that no acknowledgement covers yet
  };
  // Bytes of [offset, offset + size) that no acknowledgement has covered.
  int64_t uncoveredBytes(int64_t offset, int64_t size) const;
  // Marks [offset, offset + size) as acknowledged.
  void cover(int64_t offset, int64_t size);
  struct Sample {
    int64_t uploaded = 0;
    int64_t time = 0;
  };

  std::shared_ptr<const xpClock> clock_;
  RandomSource random_;
  std::map<int64_t, Pending> pending_;
  std::map<int64_t, int64_t> acknowledged_;  // disjoint stretches: start -> end
  int64_t uploadedSize_ = 0;
  int64_t startSize_ = 0;
  int64_t reportedSize_ = 0;
  int64_t lastReportTime_ = 0;
  std::deque<Sample> samples_;
};
