/*
 * Passes slice events straight on to the static functions of xpUploadTask, with the weak task
 * reference as the first argument. The notifier therefore does not keep the task alive. Refusal
 * notes take another way, into the process-wide details book under the task ID.
 */
#include "xpImpl/xpTaskNotifier.h"

#include <utility>

#include "xpImpl/xpTaskDetailsBook.h"
#include "xpImpl/xpUploadTask.h"

xpTaskNotifier::xpTaskNotifier(std::weak_ptr<xpUploadTask> task, std::string taskID)
    : task_(std::move(task)), taskID_(std::move(taskID)) {}

void xpTaskNotifier::noteRefusal(int32_t retcode, const std::string& text) {
  // Needs only the ID, not the task object; the book drops the note if that ID is not open.
  xpTaskDetailsBook::shared().noteRefusal(taskID_, retcode, text);
}

void xpTaskNotifier::notifyTaskFinish(int64_t key, int32_t code, const std::string& message,
                                      const std::string& detail,
                                      const std::string& serverAddress) {
  // The reference is passed on without being locked, so finding out whether the task still exists
  // is left to xpUploadTask.
  xpUploadTask::notifyTaskFinish(task_, key, code, message, detail, serverAddress);
}

void xpTaskNotifier::notifyTaskProgress(int64_t offset, int64_t sent, int64_t size) {
  xpUploadTask::notifyTaskProgress(task_, offset, sent, size);
}

void xpTaskNotifier::notifyTaskProgress(int64_t offset) {
  xpUploadTask::notifyTaskProgress(task_, offset);
}

void xpTaskNotifier::notifyTaskSliceEnqueue(int64_t uploadedLength, const std::string& ukeyid,
                                            const xpChannelList& channels,
                                            uint32_t channelCount, uint32_t speedLimit,
                                            const std::string& ex, uint32_t flowState) {
  // The argument list picks the overload: a grant carries the whole channel list along with the
  // upload's length, ukeyid and speed limit.
  xpUploadTask::notifyTaskSliceEnqueue(task_, uploadedLength, ukeyid, channels, channelCount,
                                       speedLimit, ex, flowState);
}

void xpTaskNotifier::notifyTaskSliceEnqueue(int64_t channelID, int64_t offset,
                                            const std::string& ex, uint32_t flowState) {
  // For a single channel, its ID and offset stand in place of the list.
  xpUploadTask::notifyTaskSliceEnqueue(task_, channelID, offset, ex, flowState);
}

void xpTaskNotifier::notifyTaskChannelWaiting(int64_t offset) {
  xpUploadTask::notifyTaskChannelWaiting(task_, offset);
}
