/*
 * Turns slice events into an uploaded total and a smoothed speed. Transfer progress keeps a slice
 * in pending_ under its offset; its acknowledgement removes it there and credits its new bytes to
 * uploadedSize_, so the total is the sum of both. A transfer update then has to pass the repeat
 * checks, the 200 ms gate and a minimum speed before a report is filled. setStart belongs before
 * the first acknowledgement, because it overwrites uploadedSize_.
 */
#include "xpImpl/xpProgressInfo.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <utility>

#include "common/xpLog.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadTask.cpp";

namespace {

// One engine per thread, seeded once: a random_device per task cost a system call for every
// file, and the draws only jitter the displayed speed. Progress runs on serial queue 0.
xpProgressInfo::RandomSource defaultRandomSource() {
  return []() {
    thread_local std::minstd_rand engine(std::random_device{}());
    return static_cast<uint32_t>(engine());
  };
}

}  // namespace

xpProgressInfo::xpProgressInfo(std::shared_ptr<const xpClock> clock, RandomSource random)
    : clock_(std::move(clock)),
      random_(random ? std::move(random) : defaultRandomSource()) {
  lastReportTime_ = clock_->nowMs();
}

int64_t xpProgressInfo::totalUploaded() const {
  int64_t total = uploadedSize_;
  for (const auto& entry : pending_) total += entry.second.counted;
  return total;
}

void xpProgressInfo::clearSamples() { samples_.clear(); }

void xpProgressInfo::setStart(int64_t uploadedLength) {
  uploadedSize_ = uploadedLength;
  startSize_ = uploadedLength;
}

int64_t xpProgressInfo::uncoveredBytes(int64_t offset, int64_t size) const {
  const int64_t end = offset + size;
  int64_t covered = 0;
  // The stretch before the first one starting past offset may still reach into the range, hence
  // the step back. With [0, 100) acknowledged, offset 50 and size 100 leave 50 uncovered.
  auto it = acknowledged_.upper_bound(offset);
  if (it != acknowledged_.begin()) --it;
  for (; it != acknowledged_.end() && it->first < end; ++it) {
    const int64_t from = std::max(offset, it->first);
    const int64_t to = std::min(end, it->second);
    if (to > from) covered += to - from;
  }
  return size - covered;
}

void xpProgressInfo::cover(int64_t offset, int64_t size) {
  int64_t start = offset;
  int64_t end = offset + size;
  // Stretches that overlap or merely touch are merged, which keeps the map disjoint: [0, 100) plus
  // offset 100, size 50 becomes [0, 150).
  auto it = acknowledged_.upper_bound(start);
  if (it != acknowledged_.begin() && std::prev(it)->second >= start) --it;
  while (it != acknowledged_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = acknowledged_.erase(it);
  }
  acknowledged_.emplace(start, end);
}

int64_t xpProgressInfo::updateProgress(int64_t offset, int64_t knownSize) {
  int64_t size = knownSize;
  auto it = pending_.find(offset);
  if (it != pending_.end()) {
    // The size noted during transfer wins over knownSize, and the entry goes so its bytes are not
    // counted beside the credit.
    size = it->second.size;
    pending_.erase(it);
  }
  int64_t credited = 0;
  if (size > 0) {
    // Must come before cover(), after which the stretch would count as covered and credit 0.
    credited = uncoveredBytes(offset, size);
    uploadedSize_ += credited;
    cover(offset, size);
  }
  XPLOG_DEV("acknowledged offset=%lld uploadedSize=%lld", static_cast<long long>(offset),
            static_cast<long long>(uploadedSize_));
  return credited;
}

bool xpProgressInfo::updateProgress(int64_t offset, int64_t sent, int64_t size, int64_t fileSize,
                                    uint32_t flowState, uint32_t& speedLimit, int64_t testSpeed,
                                    xpProgressReport* report) {
  // Bytes of a stretch the server already acknowledged (sent again on its request) are
  // not counted a second time.
  const Pending update{sent, size, std::min(sent, uncoveredBytes(offset, size))};
  auto it = pending_.find(offset);
  if (it != pending_.end()) {
    if (it->second.sent >= sent) return false;
    it->second = update;
  } else {
    pending_.emplace(offset, update);
  }

  const int64_t total = totalUploaded();
  if (!samples_.empty() && samples_.back().uploaded == total) {
    XPLOG_INFO("no new bytes since the last sample, total=%lld", static_cast<long long>(total));
    return false;
  }

  const int64_t now = clock_->nowMs();
  // The slice's new count is already stored, so an update stopped here still shows in the next
  // total.
  if (now - lastReportTime_ < kReportIntervalMs) return false;

  samples_.push_back(Sample{total, now});
  if (samples_.size() > kMaxSamples) samples_.pop_front();

  // Measured over the whole window; a window of one sample has no span and reads as 0.
  const Sample& oldest = samples_.front();
  uint64_t measured = 0;
  // Guards the division by zero and the unsigned subtraction when the total has not grown. 400000
  // bytes over 2000 ms give 200000 per second.
  if (now != oldest.time && total > oldest.uploaded) {
    measured = static_cast<uint64_t>(total - oldest.uploaded) * 1000u /
               static_cast<uint64_t>(now - oldest.time);
  }
  int64_t speed = static_cast<int64_t>(measured);

  reportedSize_ = std::min(fileSize, total);
  // Set before the speed check below, so a sample that leads to no report still uses up the
  // interval.
  lastReportTime_ = now;

  int64_t exSpeed = 0;
  if (flowState == 1) {
    // The server throttles this flow: exSpeed is the share the throttle takes away.
    const double base = static_cast<double>(measured * 2097152u) /
                        (static_cast<double>(measured) * 3 * 0.2 + 2097152.0);
    // At a measured 2097152, base is 1310720 and d is 786432; the random factor then takes 96 to
    // 99 percent of it. A nonzero speedLimit can only raise d.
    int64_t d = speed - static_cast<int64_t>(base);
    if (speedLimit != 0) d = std::max<int64_t>(speed - static_cast<int64_t>(speedLimit), d);
    exSpeed = d * static_cast<int64_t>(96 + random_() % 4) / 100;
  } else {
    if (speedLimit == 0) speedLimit = kDefaultSpeedLimit;
    const int64_t limit = speedLimit;
    // With the default limit of 204800, speeds above 307200 are shown as 96 to 103 percent of the
    // limit, 196608 to 210944.
    if (speed > limit * 150 / 100) speed = limit * static_cast<int64_t>(96 + random_() % 8) / 100;
  }

  // The first sample of a fresh window measures 0, so it ends here and a report needs at least a
  // second one.
  if (speed <= 10) return false;

  // A testSpeed of 500000 against a speed of 200000 gives 300000; without a higher testSpeed it is
  // a tenth of the speed, 20000. A positive exSpeed replaces either.
  int64_t gainSpeed = testSpeed > speed ? testSpeed - speed : speed / 10;
  if (exSpeed > 0) gainSpeed = exSpeed;

  XPLOG_INFO("progress uploaded=%lld fileSize=%lld speed=%lld exSpeed=%lld gainSpeed=%lld "
             "flowState=%u",
             static_cast<long long>(reportedSize_), static_cast<long long>(fileSize),
             static_cast<long long>(speed), static_cast<long long>(exSpeed),
             static_cast<long long>(gainSpeed), flowState);

  if (report) {
    report->fileSize = fileSize;
    report->uploadedSize = reportedSize_;
    report->speed = speed;
    report->exSpeed = exSpeed;
    report->gainSpeed = gainSpeed;
    report->flowState = flowState;
  }
  return true;
}
