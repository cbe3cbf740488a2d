#include "xpImpl/xpUploadSliceControl.h"

#include <utility>

#include "common/xpErrorCodes.h"
#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpLog.h"
#include "common/xpSHA1.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSlice.cpp";

namespace {

const char* const kResultLine = "result: uin=%lld serverIP=%s reqid=%d, rsp=%s";

}  // namespace

xpUploadSliceControl::xpUploadSliceControl(xpControlSliceParam param, const xpSliceViews& views)
    : xpUploadSliceBase(views), param_(std::move(param)) {}

xpUploadSliceControl::~xpUploadSliceControl() = default;

std::string xpUploadSliceControl::lastSha() const {
  return param_.task->sha.empty() ? std::string() : param_.task->sha.back();
}

FormFields xpUploadSliceControl::buildQuery() const {
  return FormFields{{"cmd", "247160"},
                    {"uin", std::to_string(param_.task->uin)},
                    {"appid", appIDText()},
                    {"filesha", lastSha()},
                    {"filesize", std::to_string(param_.fileSize)},
                    {"nettype", "1"},
                    {"qua", quaText()},
                    {"reqid", std::to_string(reqID)},
                    {"flag", param_.task->ftnType ? "0" : "1"}};
}

std::string xpUploadSliceControl::buildJson() const {
  // The members in ascending name order, written as json11 writes an object; the block table
  // arrives as text and goes in as it is.
  std::string out = "{\"addchannel\": 1, \"blocks\": ";
  out += param_.blocks.empty() ? std::string("[]") : param_.blocks;
  out += ", \"channelcount\": 4, \"ex\": ";
  xpJson(param_.task->ex).dump(out);
  out += ", \"ftntoken\": ";
  xpJson(serverIPToIntString(param_.task->serverIP)).dump(out);
  out += ", \"uploadkey\": ";
  xpJson(param_.task->checkKey).dump(out);
  out += "}";
  return out;
}

// A dropped slice answers false so that it need not wait for a free buffer just to be turned away
// by prepare. The size test must stay the same as the one in prepare: 524287 bytes need a buffer,
// 524288 do not.
bool xpUploadSliceControl::needsSliceBuffer() {
  return state.load() != kStateDropped && param_.fileSize < kSliceSize;  // the file rides along
}

int32_t xpUploadSliceControl::prepare(xpSliceRequest& request,
                                      const std::shared_ptr<xpSliceNotifier>& notifier) {
  if (state.load() == kStateDropped) {
    XPLOG(failureLogLevel(), "drop control slice!");
    return -1;
  }
  XPLOG_INFO("serverIP transto int=%s", serverIPToIntString(param_.task->serverIP).c_str());
  request.form.emplace_back("jsoncreate", buildJson());

  if (param_.fileSize < kSliceSize) {
    int32_t errorCode = 0;
    xpSliceBufferPool::Lease data = getData(0, param_.fileSize, errorCode);
    XPLOG_INFO("postData.length = %d", data ? static_cast<int>(param_.fileSize) : 0);
    if (!data) {
      if (errorCode == xpErrorCode::kTaskGone) return 0;  // nobody to tell
      notifier->notifyTaskFinish(-1, xpErrorCode::kReadDataFailed,
                                 formatErrorMessage(xpErrorCode::kReadDataFailed), std::string(),
                                 std::string());
      return -1;
    }
    lendData(request, std::move(data), param_.fileSize);
  }
  XPLOG_INFO("control pack: uin=%lld, ftnType=%d reqID=%d sha=%s size=%lld",
             static_cast<long long>(param_.task->uin), param_.task->ftnType ? 1 : 0, reqID,
             toHex(lastSha()).c_str(), static_cast<long long>(param_.fileSize));

  const xpSliceContext context = makeContext();
  const Reply reply{param_.task->uin, param_.fileSize, param_.task->serverIP};
  request.onProgress = [reply, notifier](int64_t sent, int64_t total) {
    handleProgress(reply, *notifier, sent, total);
  };
  request.onResponse = [reply, context, notifier](int32_t code, const std::string& detail,
                                                  const std::string& body) {
    handleResponse(reply, context, *notifier, code, detail, body);
  };
  request.query = mcpw::buildQueryString(buildQuery());
  fillEnvelope(request);
  return kPrepared;
}

// Reports under key 0, the offset where the enclosed file starts. For a 1000-byte file in a body
// of 1800, the overhead is 800, so 1500 bytes sent are reported as 700 of 1000.
void xpUploadSliceControl::handleProgress(const Reply& reply, xpSliceNotifier& notifier,
                                          int64_t sent, int64_t total) {
  if (reply.fileSize >= kSliceSize) return;  // the file goes in data packets
  notifier.notifyTaskProgress(0, fileBytesSent(sent, total, reply.fileSize), reply.fileSize);
}

void xpUploadSliceControl::handleResponse(const Reply& reply, const xpSliceContext& context,
                                          xpSliceNotifier& notifier, int32_t code,
                                          const std::string& detail, const std::string& body) {
  AnswerRules rules;
  rules.refusalMessage = false;  // a refused control packet reaches the host without a text
  rules.repeatOnRefusal = false;
  rules.malformedCode = xpErrorCode::kNoChannels;
  rules.logResult = [&reply, &context, &body](int level) {
    XPLOG(level, kResultLine, static_cast<long long>(reply.uin), reply.serverIP.c_str(),
          context.reqID, body.c_str());
  };
  xpJson answer;
  if (!acceptAnswer(rules, context, notifier, code, detail, body, answer)) return;
  const bool english = context.english();
  const std::string& ex = answer["ex"].stringValue();
  const std::string& ukeyid = answer["ukeyid"].stringValue();
  int32_t uploadState = 0;
  int32_t flowState = 0;
  if (!answer["uploadstate"].readInt32(uploadState) || !answer["flowstate"].readInt32(flowState)) {
    notifier.notifyTaskFailure(-1, rules.malformedCode, english, detail, context.host);
    return;
  }
  if (uploadState == 2) {
    notifier.notifyTaskFinish(-1, 0, std::string(), std::string(), context.host);
    return;
  }
  int64_t uploadedLength = 0;
  uint32_t speedLimit = 0;
  const bool fits = answer["uploadeddatalen"].readInt64(uploadedLength) &&
                    answer["speedlimit"].readTruncated32(speedLimit);
  xpChannelList channels;
  const int32_t channelsCode =
      fits ? readChannels(answer["channels"], channels) : rules.malformedCode;
  if (channelsCode != 0) {
    notifier.notifyTaskFailure(-1, channelsCode, english, detail, context.host);
    return;
  }
  if (channels.empty()) {
    XPLOG_ERROR("Channel info is empty, uin=%lld serverIP=%s reqid=%d, rsp=%s",
                static_cast<long long>(reply.uin), reply.serverIP.c_str(), context.reqID,
                body.c_str());
    notifier.notifyTaskFailure(-1, xpErrorCode::kNoChannels, english, detail, context.host);
    return;
  }
  notifier.notifyTaskSliceEnqueue(uploadedLength, ukeyid, channels,
                                  static_cast<uint32_t>(channels.size()), speedLimit, ex,
                                  static_cast<uint32_t>(flowState));
}
