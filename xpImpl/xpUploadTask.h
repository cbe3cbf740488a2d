// xpUploadTask: the upload of one local file. The registry (xpRESTfulSDKPrv) creates it,
// holds the only long-lived strong reference, and removes it when the task ends. What it needs
// beyond the host's values comes as views at construction: settings, host link, measured
// speed, registry, the batch list (through its record) and the runtime, whose queue 0 runs
// its jobs, whose dispatcher takes its slices and whose clock times it (xpCoreViews; every
// member is used).
//
// Thread safety: the constructor runs on the host's thread inside createXpUploadTask;
// startUpload and cancelUpload may be called from any thread and only post a job. Every
// other member runs on serial queue 0 (kTaskQueue), so task state needs no lock of its own.
// The one exception is the file: slices read it from the pool's worker, so every use of the
// file object goes through xpTaskFile's mutex. A slice is handed the file (weakly), not the
// task, for its reads.
// Jobs hold the task weakly and lock it for the length of one job. No library lock is held
// while a host callback (onTaskFinish, onTaskStop, onTaskProgress) runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/xpMutex.h"
#include "xpImpl/xpCoreViews.h"
#include "xpImpl/xpReportData.h"
#include "xpImpl/xpRuntime.h"
#include "xpImpl/xpSliceNotifier.h"
#include "xpImpl/xpTaskFile.h"
#include "xpImpl/xpTaskSliceFactory.h"
#include "xpImpl/xpUploadTaskParam.h"

class xpUploadSliceBase;
class xpProgressInfo;

class xpUploadTask : public std::enable_shared_from_this<xpUploadTask> {
 public:
  enum Status : uint32_t { init_status = 0, upload_status = 1, stop_status = 2 };

  // Block (and data slice) size.
  static constexpr int64_t kBlockSize = 524288;
  // Data answers in a row that may add nothing to the acknowledged length before the task
  // ends with 10008. A legitimate rewind (one stretch asked for again) costs one such answer
  // per channel; a server stuck on one offset reaches this within a second or two.
  static constexpr uint32_t kMaxAnswersWithoutGrowth = 32;
  // How long every channel may wait ("uploadstate" 3) with nothing in flight before the task
  // asks again with a fresh control packet, which finds the file complete (another upload of
  // it finished meanwhile) or grants channels. Each time uses one of the control packet's
  // retries; with none left the task ends with 10008.
  // The wait is a delayed job on the task's scheduler.
  static constexpr std::chrono::milliseconds kWaitingReaskDelay{5000};

  // Opens the file through the host link's delegate and builds the block table.
  // The task keeps param as its record (xpTaskRecord), which its packets share.
  xpUploadTask(xpUploadTaskParam param, xpCoreViews views);
  ~xpUploadTask();
  xpUploadTask(const xpUploadTask&) = delete;
  xpUploadTask& operator=(const xpUploadTask&) = delete;

  // Called by the registry under its lock: log and post the start / cancel job to queue 0.
  void startUpload();
  void cancelUpload();

  // Events from the slices' handlers (any thread). Each copies its arguments into a job on
  // serial queue 0 of runtime (the task's) that locks the task first; events of a task that
  // is gone are dropped.
  // A slice under key ended the upload (code 0) or failed (anything else).
  // endedWell (the task's, from its slice) lowers the line of a task found gone after a
  // success below error level.
  static void notifyTaskFinish(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                               int64_t key, int32_t code, const std::string& message,
                               const std::string& detail, const std::string& serverAddress,
                               const xpTaskEndedWell& endedWell = nullptr);
  // A control or add-channel answer granted channels.
  static void notifyTaskSliceEnqueue(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                     int64_t uploadedLength, const std::string& ukeyid,
                                     const xpChannelList& channels, uint32_t channelCount,
                                     uint32_t speedLimit, const std::string& ex,
                                     uint32_t flowState);
  // A data answer sends one channel on to offset.
  static void notifyTaskSliceEnqueue(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                     int64_t channelID, int64_t offset, const std::string& ex,
                                     uint32_t flowState);
  // The server stored the data slice at offset.
  static void notifyTaskProgress(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                 int64_t offset);
  // sent of the size bytes of the data slice at offset have gone out to the server.
  static void notifyTaskProgress(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                 int64_t offset, int64_t sent, int64_t size);
  // The answer to the data slice at offset: its channel waits while others finish.
  static void notifyTaskChannelWaiting(xpRuntime& runtime, const std::weak_ptr<xpUploadTask>& task,
                                       int64_t offset);

  const std::string& getTaskID() const { return record_->taskID; }
  const std::string& getUrl() const { return record_->url; }
  int64_t getFileSize() const { return fileSize; }
  uint32_t getStatus() const { return status; }  // queue 0 only
  // The block table as compact JSON text, as the control packet sends it.
  const std::string& getBlocks() const { return blocks; }
  // Whether a data slice is queued or awaiting its answer. Queue 0 only.
  bool hasDataInFlight() const;

 private:
  // Posts job to queue 0, holding the task weakly; a job whose task is gone only logs.
  void postJob(void (xpUploadTask::*job)());
  // Queue-0 jobs.
  void runStartJob();
  void runCancelJob();
  void runFinishJob(int64_t key, int32_t code, const std::string& message,
                    const std::string& detail, const std::string& serverAddress);
  void runChannelGrantJob(int64_t uploadedLength, const std::string& grantedUkeyid,
                          const xpChannelList& channels, uint32_t grantedChannelCount,
                          uint32_t grantedSpeedLimit, const std::string& grantedEx,
                          uint32_t grantedFlowState);
  void runNextSliceJob(int64_t channelID, int64_t offset, const std::string& sliceEx,
                       uint32_t grantedFlowState);
  void runAcknowledgeJob(int64_t offset);
  void runChannelWaitJob(int64_t offset);
  // Starts the waiting timer when no data slice is in flight (and none is armed yet).
  void armWaitTimer();
  // The timer's job: asks again if nothing happened since it was armed at generation.
  void runWaitTimer(uint64_t generation);
  // Hands the first batch (speed test when due, then the control slice) to the pool.
  void enqueueFirstBatch();

  // Each builds the slice (xpTaskSliceFactory), stores it in slices under its key and
  // returns it.
  std::shared_ptr<xpUploadSliceBase> makeControlSlice(uint32_t retryCount);
  std::shared_ptr<xpUploadSliceBase> makeAddChannelSlice();
  std::shared_ptr<xpUploadSliceBase> makeDataSlice(int64_t channelID, int64_t offset, int64_t size,
                                                   const std::string& sliceEx,
                                                   uint32_t retryCount);
  std::shared_ptr<xpUploadSliceBase> makeTestSlice();
  void adoptSlice(int64_t key, const std::shared_ptr<xpUploadSliceBase>& slice,
                  uint32_t retryCount);
  // min(fileSize - offset, 524288).
  int64_t sliceSizeAt(int64_t offset) const;
  // A flow-state change restarts the speed window.
  void takeFlowState(uint32_t newFlowState);
  // Appends the add-channel slice the first time a batch is scheduled on a single channel.
  void addChannelOnce(uint32_t grantedChannels,
                      std::vector<std::shared_ptr<xpUploadSliceBase>>& batch);
  // An answer sent a channel to an offset outside the file: nothing can be sent for it.
  void failOnBadOffset(int64_t offset);
  // Counts the acknowledgements that credited less than half of their stretch; too many in
  // a row end the task.
  void noteAcknowledgement(int64_t offset, int64_t credited);
  // Ends the task with 10008, the server's channel data being unusable.
  void finishWithChannelDataError();
  void updateProgress(int64_t offset, int64_t sent, int64_t size);
  // Ends the task: report, onTaskFinish, removal from the registry.
  void finishTask(int code, const std::string& message, const std::string& detail,
                  const std::string& serverAddress);
  // How a task's end treats its slices. A failed or stopped task aborts its requests too;
  // a successful one only keeps its queued slices from sending: what is in flight (the speed
  // test, which measures the link for the core) runs to its end.
  enum class SliceDrop { keepInFlight, abortInFlight };
  // Stops every slice of the task; the "xpTask.expired" lines go at level logLevel.
  void dropSlice(SliceDrop mode, int logLevel);

  // Constant after construction (fileSize and blocks are set by the constructor's body).
  const xpCoreViews views_;
  const xpTaskRecord record_;  // the host's values; the factory and the packets share it
  int64_t fileSize = 0;
  std::string blocks;  // JSON text of the block table
  // Builds the packets on the task's record.
  const xpTaskSliceFactory factory;

  // Queue-0 state: only the task's jobs touch it, one at a time.
  uint32_t channelCount = 1;
  uint32_t speedLimit = 0;
  uint32_t status = init_status;
  uint32_t flowState = 0;
  std::string ukeyid;
  std::map<int64_t, std::shared_ptr<xpUploadSliceBase>> slices;
  bool bNeedAddChannel = true;
  uint32_t answersWithoutGrowth = 0;  // acknowledgements in a row that added (almost) nothing
  uint64_t activity = 0;        // counts grants, next-slice steps and acknowledgements
  bool awaitingGrant = false;   // a control packet is out and has not been answered
  bool waitTimerArmed = false;
  // Set when the host has been given the final callback; later events change nothing.
  bool ended = false;
  // Set (before the final callback) when the task ends with success; shared with its slices
  // and jobs (xpTaskEndedWell).
  const std::shared_ptr<std::atomic<bool>> endedWell = std::make_shared<std::atomic<bool>>(false);
  xpReportData report;
  std::shared_ptr<xpProgressInfo> progress;  // made by the constructor

  // Any thread: the pool's worker reads through it while queue 0 may end the task. Shared
  // only for the length of a slice's read; the slices hold it weakly.
  const std::shared_ptr<xpTaskFile> file;
};
