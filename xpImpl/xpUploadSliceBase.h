// xpUploadSliceBase: one HTTP POST to the upload server (a "slice"), the common part of the
// control, add-channel, data and speed-test packets. A task creates a slice, sets its task
// reference, taskID and retryCount, and hands it to the worker pool; the pool's worker calls
// postPacket once, which builds the request and posts it without waiting. The answer is
// handled by handlers that carry copies of what they need (never the slice) and reach the task
// only through a weak reference, so neither a queued slice nor a request in flight keeps a
// task alive. The settings come as a view handed at construction and are read when used; the
// runtime handed with them lends the data packets' buffers and sends every request.
//
// Thread-safety: the task writes taskID and retryCount before the slice is queued; the
// worker reads them afterwards. state is atomic (written by the task's dropSlice on serial
// queue 0, read by postPacket on the worker). The task reference is read and reset only under
// dataLock_, and so is the file the task hands it (held weakly, like the task); getData
// reads the file through a strong copy of it, with no slice lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/xpErrorCodes.h"
#include "common/xpMutex.h"
#include "transport/mcpwTypes.h"
#include "xpImpl/xpRuntime.h"
#include "xpImpl/xpSettingsView.h"
#include "xpImpl/xpSliceBufferPool.h"
#include "xpImpl/xpSliceNotifier.h"
#include "xpImpl/xpSliceRequest.h"
#include "xpImpl/xpSliceViews.h"
#include "xpImpl/xpUploadTaskParam.h"

class xpTaskFile;
class xpUploadTask;
class xpJson;

// What a slice's handlers copy out of the slice when it is posted.
struct xpSliceContext {
  uint32_t reqID = 0;
  std::string host;
  // Read when the answer arrives: the language of a failure's message.
  std::shared_ptr<const xpSettingsView> settings;
  bool english() const { return settings && settings->isEngLang(); }
};

class xpUploadSliceBase {
 public:
  static constexpr int32_t kStateActive = 1;
  static constexpr int32_t kStateDropped = 2;
  static constexpr int64_t kSliceSize = 524288;
  // prepare() result meaning "the request is built; post it".
  static constexpr int32_t kPrepared = 1;

  // views.settings is read by every request the slice builds and views.runtime sends it (both
  // never null); the speed-test packet also uses views.speed.
  explicit xpUploadSliceBase(const xpSliceViews& views);
  virtual ~xpUploadSliceBase();
  xpUploadSliceBase(const xpUploadSliceBase&) = delete;
  xpUploadSliceBase& operator=(const xpUploadSliceBase&) = delete;

  // Exactly size bytes of the task's file at offset, in a buffer the runtime lends for
  // the request to hold; null on failure. errorCode becomes 10010 when the task (and with it
  // its file) is gone or has dropped the slice;
  // otherwise a null result is a read failure (or no buffer was free, which the pool's worker
  // rules out for the slices it posts) and errorCode keeps the caller's value.
  xpSliceBufferPool::Lease getData(int64_t offset, int64_t size, int32_t& errorCode);
  // "https://" + upload host + the upload path; the test-path switch is read at every call.
  virtual std::string getURL();
  // The upload host setting (host or host:port).
  virtual std::string getHost();
  // Builds the request with prepare and the production notifier, and has the runtime send it
  // unless prepare returned a status of its own; returns without waiting for the answer.
  virtual int32_t postPacket();
  // The request as postPacket would post it, with handlers reporting to notifier. Returns
  // kPrepared, or the status postPacket returns without posting (after any report). The
  // base builds nothing and returns 0.
  virtual int32_t prepare(xpSliceRequest& request,
                          const std::shared_ptr<xpSliceNotifier>& notifier);
  // The data slice's channel; 0 for the other kinds.
  virtual int64_t getChannelID();
  // Whether postPacket will take a slice buffer from the runtime (getData); the pool's
  // worker takes such a slice from its queue only while one is free.
  virtual bool needsSliceBuffer();

  // endedWell is the task's flag (xpTaskEndedWell); it stays when resetTask drops the task.
  void setTask(const std::weak_ptr<xpUploadTask>& task, xpTaskEndedWell endedWell = nullptr);
  // The task's file, which getData reads; the task sets it with its reference.
  void setFile(const std::weak_ptr<xpTaskFile>& file);
  // Drops the task reference and the file.
  void resetTask();
  // The level of a line that reports a failure of this slice: INFO once its task has ended
  // with success (the slice was merely left behind), ERROR otherwise.
  int failureLogLevel();
  // True when the slice has no task reference left or its task is gone.
  bool taskExpired();
  // A copy of the task reference, taken under the data lock.
  std::weak_ptr<xpUploadTask> taskRef();

  std::atomic<int32_t> state{kStateActive};
  const uint32_t reqID;      // unique in the process; the first slice gets 1
  std::string taskID;        // set by the task before the slice is queued
  uint32_t retryCount = 0;   // set by the task before the slice is queued

  // The decimal text of the 32-bit value the platform's inet_addr gives for the address
  // (network order read as a little-endian number), so "127.1" and "0x7f.0.0.1" read as
  // 127.0.0.1 and "010.0.0.1" as 8.0.0.1; 4294967295 for text that is not an address.
  static std::string serverIPToIntString(const std::string& address);
  // The file bytes among sent bytes of a request body of total bytes carrying fileBytes.
  static int64_t fileBytesSent(int64_t sent, int64_t total, int64_t fileBytes);
  // Reads "channels" of an answer: 0, or 10008 (unusable channel data) when an element has
  // an id below 1 or a number that does not fit 64 bits.
  static int32_t readChannels(const xpJson& channels, xpChannelList& out);

  // How a packet reads the first part of its answer.
  struct AnswerRules {
    int64_t key = -1;              // the slice key failures are reported under
    bool refusalMessage = true;    // report a refusal with its retcode's message (else none)
    bool repeatOnRefusal = true;   // repeat the result line at ERROR after "retmsg=%s"
    // What an answer that cannot be read costs, as the packet's answer without usable
    // members would: 10007 (no channels) for the control packet, 10008 (channel data) for
    // the data and add-channel packets.
    int32_t malformedCode = xpErrorCode::kBadChannelData;
    std::function<void(int level)> logResult;  // writes the packet's result line
  };
  // The common steps: the result line, then a transport failure, a refusal or a "retcode"
  // that does not fit 32 bits (rules.malformedCode) is reported through notifier and ends
  // the reading (false). Otherwise answer holds the parsed body.
  static bool acceptAnswer(const AnswerRules& rules, const xpSliceContext& context,
                           xpSliceNotifier& notifier, int32_t code, const std::string& detail,
                           const std::string& body, xpJson& answer);

 protected:
  // The notifier of production: jobs on the task's serial queue, through the weak reference.
  std::shared_ptr<xpSliceNotifier> makeNotifier();
  xpSliceContext makeContext();
  // Fills url, headers and the request's settings from the current settings.
  void fillEnvelope(xpSliceRequest& request);
  // Hands the request to the runtime to send.
  int32_t post(xpSliceRequest& request);
  // Lends the first size bytes of data (from getData) to the request as form field "data",
  // after the fields already in its form.
  static void lendData(xpSliceRequest& request, xpSliceBufferPool::Lease data, int64_t size);

  std::string appIDText() const;
  std::string quaText() const;
  bool englishMessages() const;

  const std::shared_ptr<const xpSettingsView> settings_;
  // Weak, like the task: a slice held by a queue or a request keeps no runtime alive (the
  // core's lives for ever; a test's goes with the test, and what comes later is dropped).
  const std::weak_ptr<xpRuntime> runtime_;

 private:
  // getData's read into buffer (at least size bytes); false on failure, errorCode as there.
  bool readData(int64_t offset, int64_t size, void* buffer, int32_t& errorCode);

  xpMutex dataLock_;
  std::weak_ptr<xpUploadTask> task_ GUARDED_BY(dataLock_);
  std::weak_ptr<xpTaskFile> file_ GUARDED_BY(dataLock_);
  xpTaskEndedWell endedWell_ GUARDED_BY(dataLock_);
};
