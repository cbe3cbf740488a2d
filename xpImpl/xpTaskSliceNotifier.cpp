/*
 * Hands slice events to the static functions of xpUploadTask together with the runtime, which is
 * locked for the length of each call. Runtime and task are both held weakly, so a slice that
 * outlives them keeps neither alive. Once the runtime is gone, these events are dropped silently.
 * The refusal note and the ended-well flag do not need the runtime.
 */
#include "xpImpl/xpTaskSliceNotifier.h"

#include <utility>

#include "xpImpl/xpTaskDetailsBook.h"
#include "xpImpl/xpUploadTask.h"

xpTaskSliceNotifier::xpTaskSliceNotifier(std::weak_ptr<xpRuntime> runtime,
                                         std::weak_ptr<xpUploadTask> task,
                                         xpTaskEndedWell endedWell, std::string taskID)
    : runtime_(std::move(runtime)),
      task_(std::move(task)),
      endedWell_(std::move(endedWell)),
      taskID_(std::move(taskID)) {}

// Without a flag the answer is false. The atomic load lets any thread ask while the task may be
// setting it.
bool xpTaskSliceNotifier::taskEndedWell() const { return endedWell_ && endedWell_->load(); }

void xpTaskSliceNotifier::noteRefusal(int32_t retcode, const std::string& text) {
  // Written at once on the calling thread, so the note is already in the book when the
  // notifyTaskFinish that follows is handed on.
  xpTaskDetailsBook::shared().noteRefusal(taskID_, retcode, text);
}

void xpTaskSliceNotifier::notifyTaskFinish(int64_t key, int32_t code, const std::string& message,
                                           const std::string& detail,
                                           const std::string& serverAddress) {
  // The locked pointer lives until the end of the if statement, which keeps *runtime valid during
  // the call. This is the one event that takes endedWell_ along, so that a finish arriving after a
  // successful end can be told from a failure.
  if (const auto runtime = runtime_.lock())
    xpUploadTask::notifyTaskFinish(*runtime, task_, key, code, message, detail, serverAddress,
                                   endedWell_);
}

void xpTaskSliceNotifier::notifyTaskProgress(int64_t offset, int64_t sent, int64_t size) {
  // A live runtime does not mean a live task, so task_ still goes on as a weak reference.
  if (const auto runtime = runtime_.lock())
    xpUploadTask::notifyTaskProgress(*runtime, task_, offset, sent, size);
}

void xpTaskSliceNotifier::notifyTaskProgress(int64_t offset) {
  // The runtime is locked anew for each event, so one may get through and a later one be dropped.
  if (const auto runtime = runtime_.lock())
    xpUploadTask::notifyTaskProgress(*runtime, task_, offset);
}

void xpTaskSliceNotifier::notifyTaskSliceEnqueue(int64_t uploadedLength, const std::string& ukeyid,
                                                 const xpChannelList& channels,
                                                 uint32_t channelCount, uint32_t speedLimit,
                                                 const std::string& ex, uint32_t flowState) {
  if (const auto runtime = runtime_.lock())
    xpUploadTask::notifyTaskSliceEnqueue(*runtime, task_, uploadedLength, ukeyid, channels,
                                         channelCount, speedLimit, ex, flowState);
}

void xpTaskSliceNotifier::notifyTaskSliceEnqueue(int64_t channelID, int64_t offset,
                                                 const std::string& ex, uint32_t flowState) {
  // channelID and offset are both int64_t, so the compiler would not notice them swapped.
  if (const auto runtime = runtime_.lock())
    xpUploadTask::notifyTaskSliceEnqueue(*runtime, task_, channelID, offset, ex, flowState);
}

void xpTaskSliceNotifier::notifyTaskChannelWaiting(int64_t offset) {
  // The slice's offset is all that identifies the channel here; no channel ID is passed.
  if (const auto runtime = runtime_.lock())
    xpUploadTask::notifyTaskChannelWaiting(*runtime, task_, offset);
}
