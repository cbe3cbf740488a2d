// xpSliceNotifier: where a slice's handlers send what they read from an answer. The one used
// in production (xpTaskSliceNotifier) turns each call into a job on the task's serial queue;
// tests give the handlers a recorder instead and check the calls.
//
// The handlers call it on the HTTP session's loop thread (progress, answers) or the pool's
// worker (failures found before posting); implementations must only hand the event on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/xpErrorMessages.h"

// (channel ID, file offset at which the channel continues)
using xpChannelList = std::vector<std::pair<int64_t, int64_t>>;

// Set by a task when it has ended with success, and shared with its slices and jobs, which
// outlive it: what finds the task gone afterwards (a late answer, a job posted just before
// the end) is the normal end of an upload, not a failure to log at error level.
using xpTaskEndedWell = std::shared_ptr<const std::atomic<bool>>;

class xpSliceNotifier {
 public:
  virtual ~xpSliceNotifier() = default;

  // The slice under key ended the upload: code 0 success, anything else a failure.
  virtual void notifyTaskFinish(int64_t key, int32_t code, const std::string& message,
                                const std::string& detail, const std::string& serverAddress) = 0;
  // The server refused the task with retcode and its own text ("retmsg"), before the
  // notifyTaskFinish that reports it. For the host's details only; nothing else reads it.
  virtual void noteRefusal(int32_t /*retcode*/, const std::string& /*text*/) {}
  // A failure whose message is the code's table text in the chosen language.
  void notifyTaskFailure(int64_t key, int32_t code, bool english, const std::string& detail,
                         const std::string& serverAddress) {
    notifyTaskFinish(key, code, getErrorMessage(code, english), detail, serverAddress);
  }
  // File bytes of the slice at offset on the way (sent of size).
  virtual void notifyTaskProgress(int64_t offset, int64_t sent, int64_t size) = 0;
  // The server stored the slice at offset.
  virtual void notifyTaskProgress(int64_t offset) = 0;
  // A control or add-channel answer granted channels.
  virtual void notifyTaskSliceEnqueue(int64_t uploadedLength, const std::string& ukeyid,
                                      const xpChannelList& channels, uint32_t channelCount,
                                      uint32_t speedLimit, const std::string& ex,
                                      uint32_t flowState) = 0;
  // A data answer sends one channel on.
  virtual void notifyTaskSliceEnqueue(int64_t channelID, int64_t offset, const std::string& ex,
                                      uint32_t flowState) = 0;
  // The data answer for the slice at offset says its channel waits ("uploadstate" 3) while
  // other channels finish; the channel goes on only if the server grants it again.
  virtual void notifyTaskChannelWaiting(int64_t offset) = 0;
  // Whether the task had already ended with success when this was asked (any thread).
  virtual bool taskEndedWell() const { return false; }
};
