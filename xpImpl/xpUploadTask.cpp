#include "xpImpl/xpUploadTask.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include "common/xpErrorCodes.h"
#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpLog.h"
#include "common/xpMutexLock.h"
#include "common/xpSHA1.h"
#include "common/xpSerialQueue.h"
#include "xpImpl/xpFileHasher.h"
#include "xpImpl/xpFinishingTask.h"
#include "xpImpl/xpProgressInfo.h"
#include "xpImpl/xpTaskDetailsBook.h"
#include "xpImpl/xpUploadSliceData.h"
#include "xpImpl/xpUploadTaskParam.h"

// The host's SHA list (one entry per hashed block), the block table and the data slices all
// step through the file by the same size.
static_assert(xpUploadTask::kBlockSize == xpFileHasher::kBlockSize &&
                  xpUploadTask::kBlockSize == xpUploadSliceBase::kSliceSize,
              "hash blocks, table blocks and data slices must have one size");

static const char* const kLogUnit = "..\\xpImpl\\xpUploadTask.cpp";

namespace {

// A failed slice is sent again while its retry count is below this.
constexpr uint32_t kMaxRetries = 2;

}  // namespace

xpUploadTask::xpUploadTask(xpUploadTaskParam param, xpCoreViews views)
    : views_(std::move(views)),
      record_(std::make_shared<const xpUploadTaskParam>(std::move(param))),
      factory(record_, views_),
      report(views_),
      file(std::make_shared<xpTaskFile>(views_.host, record_->url)) {
  const xpUploadTaskParam& r = *record_;
  xpTaskDetailsBook::shared().open(r.taskID);
  const int openResult = file->openResult();
  if (openResult != 0) XPLOG_INFO("open file failed! %d", openResult);

  // A file that did not open is unusable whatever size its object claims, so the start job
  // rejects it with 10006 instead of sending reads to a closed file.
  fileSize = openResult == 0 ? file->size() : 0;
  if (fileSize <= 0) XPLOG_INFO("illegal fileSize!");

  const std::vector<std::string>& sha = r.sha;
  const std::string lastSHA = sha.empty() ? std::string() : sha.back();
  XPLOG_INFO("sequence=%d lastSHA=%s fileSize=%lld", static_cast<int>(r.sequence),
             toHex(lastSHA).c_str(), static_cast<long long>(fileSize));

  report.fill(r.uin, r.url, fileSize, lastSHA, r.ftnType);
  progress = std::make_shared<xpProgressInfo>(views_.runtime->clock());

  // Kept as JSON text: a file of some GiB has thousands of blocks, and their text is a tenth
  // of what the same table costs as JSON values.
  blocks.reserve(sha.size() * 80 + 2);
  blocks = "[";
  for (size_t i = 0; i < sha.size(); ++i) {
    const int64_t offset = static_cast<int64_t>(i) * kBlockSize;
    int64_t size = kBlockSize;
    if (i + 1 == sha.size()) {
      size = fileSize - offset;
      XPLOG_DEV("size=%lld lastSize=%lld sha.size()=%d", static_cast<long long>(fileSize),
                static_cast<long long>(size), static_cast<int>(sha.size()));
    }
    if (i > 0) blocks += ", ";
    xpJson(xpJson::object{{"sha", sha[i]}, {"offset", offset}, {"size", size}}).dump(blocks);
  }
  blocks += "]";
}

// The file object is closed and handed back by the file's own destructor.
xpUploadTask::~xpUploadTask() { xpTaskDetailsBook::shared().close(record_->taskID); }

void xpUploadTask::startUpload() {
  XPLOG_INFO("upload file %s enqueue", record_->url.c_str());
  postJob(&xpUploadTask::runStartJob);
}

void xpUploadTask::cancelUpload() {
  XPLOG_INFO("cancelUpload file=%s", record_->url.c_str());
  postJob(&xpUploadTask::runCancelJob);
}

void xpUploadTask::postJob(void (xpUploadTask::*job)()) {
  std::weak_ptr<xpUploadTask> weakThis = shared_from_this();
  xpTaskEndedWell ended = endedWell;
  views_.runtime->post(kTaskQueue, [weakThis, ended, job] {
    auto self = weakThis.lock();
    if (!self) {
      // A stop (or fini) right after the final callback finds a task that succeeded gone.
      XPLOG(ended->load() ? kLogInfo : kLogError, "weak_this.expired()");
      return;
    }
    (self.get()->*job)();
  });
}

void xpUploadTask::runStartJob() {
  // A task starts once; this also keeps a stopped task from reporting a second final result.
  if (status != init_status) {
    XPLOG_ERROR("error status=%d", static_cast<int>(status));
    return;
  }
  const size_t blockStates = factory.blockStates().size();
  if (fileSize > 0 && blockStates > 0) {
    status = upload_status;
    enqueueFirstBatch();
    return;
  }
  // Nothing can be sent: the file is unusable, or there is no block table to describe it.
  if (fileSize <= 0) {
    XPLOG_ERROR("check filesize failed!");
  } else {
    XPLOG_ERROR("check sha list failed! sha.size()=%d", static_cast<int>(blockStates));
  }
  finishTask(xpErrorCode::kReadDataFailed, kOpenFileFailedMessage, std::string(), std::string());
}

void xpUploadTask::runCancelJob() {
  XPLOG_INFO("this->status) = %d", static_cast<int>(status));
  // A task that finished (successfully, too) while this job waited has had its final callback.
  if (status == stop_status || ended) {
    XPLOG_INFO("this->status = stop_status");
    return;
  }
  status = stop_status;
  ended = true;
  dropSlice(SliceDrop::abortInFlight, kLogError);
  if (auto delegate = views_.host->getDelegate()) delegate->onTaskStop(record_->taskID);
  views_.registry->deleteXpUploadTask(record_->taskID);
}

void xpUploadTask::enqueueFirstBatch() {
  std::vector<std::shared_ptr<xpUploadSliceBase>> batch;
  if (views_.speed->isSpeedTestDue()) batch.push_back(makeTestSlice());
  batch.push_back(makeControlSlice(0));
  views_.runtime->uploadPool().enqueue(batch);
}

// ---- Events from the slices -------------------------------------------------------------

namespace {

// Posts job(task) to queue 0, holding the task weakly. A job whose task is gone logs
// "exception!!!" at goneLevel (0: nothing), at INFO instead of ERROR when endedWell says the
// task succeeded, and does nothing else.
template <typename Job>
void postTaskEvent(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task, int goneLevel,
                   xpTaskEndedWell endedWell, Job job) {
  runtime.post(kTaskQueue,
               [task, goneLevel, endedWell = std::move(endedWell), job = std::move(job)] {
                 std::shared_ptr<xpUploadTask> self = task.lock();
                 if (!self) {
                   const bool late = goneLevel == kLogError && endedWell && endedWell->load();
                   if (goneLevel != 0) XPLOG(late ? kLogInfo : goneLevel, "exception!!!");
                   return;
                 }
                 job(*self);
               });
}

}  // namespace

void xpUploadTask::notifyTaskFinish(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                    int64_t key, int32_t code, const std::string& message,
                                    const std::string& detail, const std::string& serverAddress,
                                    const xpTaskEndedWell& endedWell) {
  postTaskEvent(runtime, task, kLogError, endedWell, [=](xpUploadTask& self) {
    self.runFinishJob(key, code, message, detail, serverAddress);
  });
}

// A gone task is the normal fate of late answers of the grant, next-slice and acknowledge
// kinds, so they end silently.
void xpUploadTask::notifyTaskSliceEnqueue(xpRuntime& runtime,
                                          const std::weak_ptr<xpUploadTask>& task,
                                          int64_t uploadedLength, const std::string& ukeyid,
                                          const xpChannelList& channels, uint32_t channelCount,
                                          uint32_t speedLimit, const std::string& ex,
                                          uint32_t flowState) {
  postTaskEvent(runtime, task, 0, nullptr, [=](xpUploadTask& self) {
    self.runChannelGrantJob(uploadedLength, ukeyid, channels, channelCount, speedLimit, ex,
                            flowState);
  });
}

void xpUploadTask::notifyTaskSliceEnqueue(xpRuntime& runtime,
                                          const std::weak_ptr<xpUploadTask>& task,
                                          int64_t channelID, int64_t offset, const std::string& ex,
                                          uint32_t flowState) {
  postTaskEvent(runtime, task, 0, nullptr, [=](xpUploadTask& self) {
    self.runNextSliceJob(channelID, offset, ex, flowState);
  });
}

void xpUploadTask::notifyTaskProgress(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                      int64_t offset) {
  postTaskEvent(runtime, task, 0, nullptr,
                [=](xpUploadTask& self) { self.runAcknowledgeJob(offset); });
}

void xpUploadTask::notifyTaskChannelWaiting(xpRuntime& runtime,
                                            const std::weak_ptr<xpUploadTask>& task,
                                            int64_t offset) {
  postTaskEvent(runtime, task, 0, nullptr,
                [=](xpUploadTask& self) { self.runChannelWaitJob(offset); });
}

void xpUploadTask::notifyTaskProgress(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                      int64_t offset, int64_t sent, int64_t size) {
  postTaskEvent(runtime, task, kLogDev, nullptr,
                [=](xpUploadTask& self) { self.updateProgress(offset, sent, size); });
}

// ---- Queue-0 jobs -----------------------------------------------------------------------

void xpUploadTask::runFinishJob(int64_t key, int32_t code, const std::string& message,
                                const std::string& detail, const std::string& serverAddress) {
  if (ended) return;  // a late answer of a task that has already been told its end
  if (key == -1) awaitingGrant = false;
  ++activity;
  auto it = slices.find(key);
  if (code != 0 && it != slices.end() && it->second->retryCount < kMaxRetries) {
    const uint32_t retry = it->second->retryCount + 1;
    std::shared_ptr<xpUploadSliceBase> again;
    if (key == -1) {
      again = makeControlSlice(retry);
    } else if (key >= 0) {
      again = makeDataSlice(it->second->getChannelID(), key, sliceSizeAt(key), std::string(),
                            retry);
    }
    if (again) {
      XPLOG_INFO("slice key=%lld failed with %d, sending again (retry %u)",
                 static_cast<long long>(key), code, retry);
      views_.runtime->uploadPool().enqueue({again});
      return;
    }
  }
  finishTask(code, message, detail, serverAddress);
}

void xpUploadTask::runChannelGrantJob(int64_t uploadedLength, const std::string& grantedUkeyid,
                                      const xpChannelList& channels,
                                      uint32_t grantedChannelCount, uint32_t grantedSpeedLimit,
                                      const std::string& grantedEx, uint32_t grantedFlowState) {
  if (ended) return;
  awaitingGrant = false;
  ++activity;
  if (uploadedLength > 0) progress->setStart(uploadedLength);
  takeFlowState(grantedFlowState);
  report.setChannelGrant(grantedChannelCount, uploadedLength < 0 ? 0 : uploadedLength);
  channelCount = grantedChannelCount;
  speedLimit = grantedSpeedLimit;
  ukeyid = grantedUkeyid;

  // A channel that already has a data slice in flight goes on from that slice's answer; a
  // second slice for it would send the same stretch twice.
  std::set<int64_t> running;
  for (const auto& entry : slices) {
    if (entry.first >= 0 && entry.second->state.load() != xpUploadSliceBase::kStateDropped) {
      running.insert(entry.second->getChannelID());
    }
  }
  std::vector<std::shared_ptr<xpUploadSliceBase>> batch;
  for (const auto& channel : channels) {
    if (channel.second < 0 || channel.second >= fileSize) {
      failOnBadOffset(channel.second);
      return;
    }
  }
  for (const auto& channel : channels) {
    if (running.count(channel.first) != 0) continue;
    batch.push_back(
        makeDataSlice(channel.first, channel.second, sliceSizeAt(channel.second), grantedEx, 0));
  }
  // The text is the one the host's log tools search for; it stays as it is.
  XPLOG_DEV("strong_this->taskID = %s strong_this->bNeedAddChannel = %d", record_->taskID.c_str(),
            bNeedAddChannel ? 1 : 0);
  addChannelOnce(grantedChannelCount, batch);
  views_.runtime->uploadPool().enqueue(batch);
}

void xpUploadTask::runNextSliceJob(int64_t channelID, int64_t offset, const std::string& sliceEx,
                                   uint32_t grantedFlowState) {
  if (ended) return;
  ++activity;
  takeFlowState(grantedFlowState);
  if (offset < 0 || offset >= fileSize) {
    failOnBadOffset(offset);
    return;
  }
  std::vector<std::shared_ptr<xpUploadSliceBase>> batch{
      makeDataSlice(channelID, offset, sliceSizeAt(offset), sliceEx, 0)};
  // The text is the one the host's log tools search for; it stays as it is.
  XPLOG_DEV("strong_this->taskID = %s strong_this->bNeedAddChannel = %d", record_->taskID.c_str(),
            bNeedAddChannel ? 1 : 0);
  addChannelOnce(channelCount, batch);
  views_.runtime->uploadPool().enqueue(batch);
}

void xpUploadTask::runAcknowledgeJob(int64_t offset) {
  if (ended) return;
  ++activity;
  int64_t knownSize = 0;
  auto it = slices.find(offset);
  if (it != slices.end()) {
    if (auto* data = dynamic_cast<xpUploadSliceData*>(it->second.get())) {
      knownSize = data->param().size;
    }
    slices.erase(it);
  }
  noteAcknowledgement(offset, progress->updateProgress(offset, knownSize));
}

void xpUploadTask::noteAcknowledgement(int64_t offset, int64_t credited) {
  // A server may ask for a stretch again, but one whose answers stop adding to what it has
  // acknowledged would keep the task sending the same bytes for ever.
  const int64_t stretch = sliceSizeAt(offset);
  if (stretch > 0 && credited * 2 >= stretch) {
    answersWithoutGrowth = 0;
    return;
  }
  if (++answersWithoutGrowth <= kMaxAnswersWithoutGrowth) return;
  XPLOG_ERROR("%u answers in a row added nothing to the acknowledged length=%lld",
              answersWithoutGrowth, static_cast<long long>(progress->uploadedSize()));
  finishWithChannelDataError();
}

void xpUploadTask::runChannelWaitJob(int64_t offset) {
  if (ended) return;
  // The slice has its answer; its channel goes on only if a later grant names it again.
  auto it = slices.find(offset);
  if (it != slices.end() && offset >= 0) slices.erase(it);
  armWaitTimer();
}

bool xpUploadTask::hasDataInFlight() const {
  for (auto it = slices.lower_bound(0); it != slices.end(); ++it) {
    if (it->second->state.load() != xpUploadSliceBase::kStateDropped) return true;
  }
  return false;
}

void xpUploadTask::armWaitTimer() {
  if (waitTimerArmed || hasDataInFlight()) return;
  waitTimerArmed = true;
  std::weak_ptr<xpUploadTask> weakThis = weak_from_this();
  const uint64_t generation = activity;
  views_.runtime->postAfter(kTaskQueue, kWaitingReaskDelay, [weakThis, generation] {
    if (auto self = weakThis.lock()) self->runWaitTimer(generation);
  });
}

void xpUploadTask::runWaitTimer(uint64_t generation) {
  waitTimerArmed = false;
  if (ended || hasDataInFlight()) return;  // a channel moves again; its next wait re-arms
  if (awaitingGrant || generation != activity) {
    armWaitTimer();  // something is still under way: wait a full delay from now
    return;
  }
  const auto control = slices.find(-1);
  const uint32_t retry = control != slices.end() ? control->second->retryCount + 1 : 1;
  if (retry > kMaxRetries) {
    XPLOG_ERROR("every channel still waits with nothing in flight; no retry left");
    finishWithChannelDataError();
    return;
  }
  XPLOG_INFO("every channel waits with nothing in flight, asking again (retry %u)", retry);
  views_.runtime->uploadPool().enqueue({makeControlSlice(retry)});
}

void xpUploadTask::takeFlowState(uint32_t newFlowState) {
  if (newFlowState == flowState) return;
  progress->clearSamples();
  flowState = newFlowState;
}

void xpUploadTask::addChannelOnce(uint32_t grantedChannels,
                                  std::vector<std::shared_ptr<xpUploadSliceBase>>& batch) {
  if (!bNeedAddChannel) return;
  bNeedAddChannel = false;
  if (grantedChannels == 1) batch.push_back(makeAddChannelSlice());
}

void xpUploadTask::failOnBadOffset(int64_t offset) {
  XPLOG_ERROR("channel offset=%lld outside the file, fileSize=%lld",
              static_cast<long long>(offset), static_cast<long long>(fileSize));
  finishWithChannelDataError();
}

void xpUploadTask::finishWithChannelDataError() {
  finishTask(xpErrorCode::kBadChannelData,
             getErrorMessage(xpErrorCode::kBadChannelData, views_.settings->isEngLang()),
             std::string(), views_.settings->getUploadHost());
}

// ---- Slices -----------------------------------------------------------------------------

int64_t xpUploadTask::sliceSizeAt(int64_t offset) const {
  return std::min<int64_t>(fileSize - offset, kBlockSize);
}

void xpUploadTask::adoptSlice(int64_t key, const std::shared_ptr<xpUploadSliceBase>& slice,
                              uint32_t retryCount) {
  slice->taskID = record_->taskID;
  slice->retryCount = retryCount;
  slice->setTask(weak_from_this(), endedWell);
  slice->setFile(file);
  slices[key] = slice;
}

std::shared_ptr<xpUploadSliceBase> xpUploadTask::makeControlSlice(uint32_t retryCount) {
  auto slice = factory.control(fileSize, blocks);
  adoptSlice(-1, slice, retryCount);
  awaitingGrant = true;
  return slice;
}

std::shared_ptr<xpUploadSliceBase> xpUploadTask::makeAddChannelSlice() {
  auto slice = factory.addChannel(ukeyid, blocks);
  adoptSlice(-2, slice, 0);
  return slice;
}

std::shared_ptr<xpUploadSliceBase> xpUploadTask::makeDataSlice(int64_t channelID, int64_t offset,
                                                               int64_t size,
                                                               const std::string& sliceEx,
                                                               uint32_t retryCount) {
  auto slice = factory.data(channelID, offset, size, ukeyid, sliceEx);
  adoptSlice(offset, slice, retryCount);
  return slice;
}

std::shared_ptr<xpUploadSliceBase> xpUploadTask::makeTestSlice() {
  auto slice = factory.speedTest();
  adoptSlice(-3, slice, 0);
  return slice;
}

// ---- Progress ---------------------------------------------------------------------------

void xpUploadTask::updateProgress(int64_t offset, int64_t sent, int64_t size) {
  if (ended) return;
  xpProgressReport figures;
  const int64_t testSpeed = views_.speed->getTestSpeed();
  if (!progress->updateProgress(offset, sent, size, fileSize, flowState, speedLimit, testSpeed,
                                &figures)) {
    return;
  }
  if (auto delegate = views_.host->getDelegate()) {
    delegate->onTaskProgress(record_->taskID, figures.fileSize, figures.uploadedSize, figures.speed,
                             figures.exSpeed, figures.gainSpeed,
                             static_cast<int>(figures.flowState));
  }
}

// ---- Ending -----------------------------------------------------------------------------

void xpUploadTask::finishTask(int code, const std::string& message, const std::string& detail,
                              const std::string& serverAddress) {
  if (ended) return;
  ended = true;
  if (code == 0) endedWell->store(true);  // before the slices are dropped: they read it
  // Whatever the outcome, queued slices have nothing left to do and send nothing. A failure
  // also aborts the requests in flight, so no connection is opened for a failed task.
  if (code != 0) {
    dropSlice(SliceDrop::abortInFlight, kLogError);
    status = stop_status;
  } else {
    dropSlice(SliceDrop::keepInFlight, kLogDev);
  }
  const int64_t uploadedThisRun = progress->totalUploaded() - progress->startSize();
  report.reportData(code, detail, serverAddress, record_->ctlPacketDelay, record_->compressedDelay,
                    record_->ackPacketDelay,
                    uploadedThisRun);
  xpTaskDetails details = xpTaskDetailsBook::shared().take(record_->taskID, code);
  if (code == xpErrorCode::kReadDataFailed) details.osError = file->lastError();
  if (auto delegate = views_.host->getDelegate()) {
    const xpFinishingTask finishing(record_->taskID, code, details);
    delegate->onTaskFinish(record_->taskID, code, message);
  }
  views_.registry->deleteXpUploadTask(record_->taskID);
}

void xpUploadTask::dropSlice(SliceDrop mode, int logLevel) {
  // Dispatch is held so the worker does not start one of these slices half-way through.
  xpUploadPool* const pool = &views_.runtime->uploadPool();
  pool->pauseDispatch();
  for (const auto& entry : slices) {
    const auto& slice = entry.second;
    slice->state.store(xpUploadSliceBase::kStateDropped);
    XPLOG(logLevel, "xpTask.expired=%d", slice->taskExpired() ? 1 : 0);
    slice->resetTask();
  }
  if (mode == SliceDrop::abortInFlight) pool->cancelTaskRequests(record_->taskID);
  pool->resumeDispatch();
}
