/*
 * Turns one stretch of the file into a request and its answer into events for the task. prepare
 * validates the slice, reads the bytes and installs two static handlers, which work on copies and
 * so do not need the slice object. Results reach the task through the notifier, keyed by the
 * stretch's file offset, the same key under which the task stores the slice. An accepted answer
 * finishes the upload, parks the channel, or acknowledges this stretch and queues the next one.
 */
#include "xpImpl/xpUploadSliceData.h"

#include "common/xpErrorCodes.h"
#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpLog.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSlice.cpp";

xpUploadSliceData::xpUploadSliceData(const xpDataSliceParam& param, const xpSliceViews& views)
    : xpUploadSliceBase(views), param_(param) {}

xpUploadSliceData::~xpUploadSliceData() = default;

// The task reads this to resend a failed stretch on the same channel and, on a new grant, to skip
// channels that still have a slice in flight.
int64_t xpUploadSliceData::getChannelID() { return param_.channelID; }

bool xpUploadSliceData::needsSliceBuffer() { return state.load() != kStateDropped; }

// The flag is inverted: a set ftnType sends "0". reqID also appears in the log lines, which ties a
// request to its answer.
FormFields xpUploadSliceData::buildQuery() const {
  return FormFields{{"cmd", "247161"},
                    {"uin", std::to_string(param_.task->uin)},
                    {"appid", appIDText()},
                    {"nettype", "1"},
                    {"qua", quaText()},
                    {"reqid", std::to_string(reqID)},
                    {"flag", param_.task->ftnType ? "0" : "1"}};
}

std::string xpUploadSliceData::buildJson() const {
  const xpJson json(xpJson::object{
      {"channel", xpJson::object{{"id", param_.channelID}, {"offset", param_.offset}}},
      {"ex", param_.ex},
      {"ftntoken", serverIPToIntString(param_.task->serverIP)},
      {"ukeyid", param_.ukeyid}});
  return json.dump();
}

int32_t xpUploadSliceData::prepare(xpSliceRequest& request,
                                   const std::shared_ptr<xpSliceNotifier>& notifier) {
  XPLOG_DEV("file offset=%lld", static_cast<long long>(param_.offset));
  // The task can drop the slice after needsSliceBuffer said yes, so the state is read again; a
  // dropped slice ends without notifying.
  if (state.load() == kStateDropped) {
    XPLOG_DEV("drop this slice offset=%lld", static_cast<long long>(param_.offset));
    return -1;
  }
  if (param_.channelID < 1) {
    XPLOG_ERROR("channelID =%lld sequence=%u", static_cast<long long>(param_.channelID),
                param_.task->sequence);
    notifier->notifyTaskFailure(param_.offset, xpErrorCode::kChannelCheckFailed,
                                englishMessages(), std::string(), std::string());
    return -2;
  }
  XPLOG_DEV("channelID =%lld sequence=%u", static_cast<long long>(param_.channelID),
            param_.task->sequence);

  request.form.emplace_back("json", buildJson());
  int32_t errorCode = 0;
  xpSliceBufferPool::Lease data = getData(param_.offset, param_.size, errorCode);
  if (!data) {
    if (errorCode == xpErrorCode::kTaskGone) return 0;  // nobody to tell
    // The offset key lets the task find this slice and send the stretch again while its retry
    // count is below 2; after that the failure ends the task.
    notifier->notifyTaskFailure(param_.offset, xpErrorCode::kReadDataFailed, englishMessages(),
                                std::string(), std::string());
    return -1;
  }
  lendData(request, std::move(data), param_.size);
  XPLOG_INFO("data pack: uin=%lld, offset=%lld reqID=%d", static_cast<long long>(param_.task->uin),
             static_cast<long long>(param_.offset), reqID);

  const xpSliceContext context = makeContext();
  // Capturing param_ directly would capture this and tie the handlers to the slice's lifetime.
  const xpDataSliceParam param = param_;
  request.onProgress = [param, notifier](int64_t sent, int64_t total) {
    handleProgress(param, *notifier, sent, total);
  };
  request.onResponse = [param, context, notifier](int32_t code, const std::string& detail,
                                                  const std::string& body) {
    handleResponse(param, context, *notifier, code, detail, body);
  };
  request.query = mcpw::buildQueryString(buildQuery());
  fillEnvelope(request);
  return kPrepared;
}

void xpUploadSliceData::handleProgress(const xpDataSliceParam& param, xpSliceNotifier& notifier,
                                       int64_t sent, int64_t total) {
  XPLOG_DEV("uploadSize=%lld sliceSize=%lld", static_cast<long long>(sent),
            static_cast<long long>(total));
  // This overload reports movement inside the stretch; the one with only an offset acknowledges it
  // and removes the slice from the task.
  notifier.notifyTaskProgress(param.offset, fileBytesSent(sent, total, param.size), param.size);
}

void xpUploadSliceData::handleResponse(const xpDataSliceParam& param,
                                       const xpSliceContext& context, xpSliceNotifier& notifier,
                                       int32_t code, const std::string& detail,
                                       const std::string& body) {
  AnswerRules rules;
  rules.key = param.offset;
  // The captures are references to this call's arguments, so rules must not outlive the call.
  rules.logResult = [&param, &context, &body](int level) {
    XPLOG(level, "data pack result: uin=%lld, ukeyid=%s serverIP=%s reqid=%d, rsp=%s",
          static_cast<long long>(param.task->uin), param.ukeyid.c_str(), param.task->serverIP.c_str(),
          context.reqID, body.c_str());
  };
  xpJson answer;
  if (!acceptAnswer(rules, context, notifier, code, detail, body, answer)) return;
  const bool english = context.english();
  int32_t uploadState = 0;
  if (!answer["uploadstate"].readInt32(uploadState)) {
    notifier.notifyTaskFailure(param.offset, rules.malformedCode, english, detail, context.host);
    return;
  }
  // Tested before the channel fields are read, so a completed answer may lack them. Code 0 ends
  // the whole task, and its queued slices are dropped.
  if (uploadState == kUploadComplete) {
    notifier.notifyTaskFinish(param.offset, 0, std::string(), detail, context.host);
    return;
  }
  if (uploadState == kWaitOtherFinish) {
    XPLOG_DEV("waitOtherFinish == iUploadStatus");
    notifier.notifyTaskChannelWaiting(param.offset);
    return;
  }
  int32_t flowState = 0;
  const xpJson& channel = answer["channel"];
  int64_t channelID = 0;
  int64_t nextOffset = 0;
  // All three values must be readable before anything is acknowledged; ex is not checked. The
  // range of nextOffset is checked later by the task.
  if (!answer["flowstate"].readInt32(flowState) || !channel["id"].readInt64(channelID) ||
      !channel["offset"].readInt64(nextOffset)) {
    notifier.notifyTaskFailure(param.offset, rules.malformedCode, english, detail, context.host);
    return;
  }
  const std::string& ex = answer["ex"].stringValue();
  XPLOG_DEV("IChannelID=%u offset=%lld", static_cast<unsigned>(channelID),
            static_cast<long long>(nextOffset));
  if (channelID < 1) {
    notifier.notifyTaskFailure(param.offset, xpErrorCode::kBadChannelData, english, detail,
                               context.host);
    return;
  }
  // The acknowledgement must come first because it erases the slice stored under param.offset. If
  // the server asks for 524288 again after a slice at 524288, the reverse order would erase the
  // new slice's entry.
  notifier.notifyTaskProgress(param.offset);
  notifier.notifyTaskSliceEnqueue(channelID, nextOffset, ex, static_cast<uint32_t>(flowState));
}
