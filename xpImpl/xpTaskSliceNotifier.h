// xpTaskSliceNotifier: the production xpSliceNotifier. Each call goes to the task's static
// notification of the same name, which copies the event into a job on the runtime's serial
// queue 0; the notifier holds the task only weakly, so events of a task that is gone are
// dropped there.
// Safe to call from any thread.
#pragma once

#include <memory>
#include <string>

#include "xpImpl/xpRuntime.h"
#include "xpImpl/xpSliceNotifier.h"

class xpUploadTask;

class xpTaskSliceNotifier : public xpSliceNotifier {
 public:
  // endedWell may be null: the task is then never taken to have ended well.
  // taskID: where refusal texts are noted for the host's details (xpTaskDetailsBook).
  // runtime: the task's, whose queue 0 the events go to; held weakly, like the task.
  xpTaskSliceNotifier(std::weak_ptr<xpRuntime> runtime, std::weak_ptr<xpUploadTask> task,
                      xpTaskEndedWell endedWell, std::string taskID);

  void notifyTaskFinish(int64_t key, int32_t code, const std::string& message,
                        const std::string& detail, const std::string& serverAddress) override;
  void noteRefusal(int32_t retcode, const std::string& text) override;
  void notifyTaskProgress(int64_t offset, int64_t sent, int64_t size) override;
  void notifyTaskProgress(int64_t offset) override;
  void notifyTaskSliceEnqueue(int64_t uploadedLength, const std::string& ukeyid,
                              const xpChannelList& channels, uint32_t channelCount,
                              uint32_t speedLimit, const std::string& ex,
                              uint32_t flowState) override;
  void notifyTaskSliceEnqueue(int64_t channelID, int64_t offset, const std::string& ex,
                              uint32_t flowState) override;
  void notifyTaskChannelWaiting(int64_t offset) override;
  bool taskEndedWell() const override;

 private:
  const std::weak_ptr<xpRuntime> runtime_;  // events after it is gone are dropped
  const std::weak_ptr<xpUploadTask> task_;
  const xpTaskEndedWell endedWell_;
  const std::string taskID_;
};
