#include "xpImpl/xpUploadSliceAddChnl.h"

#include <utility>

#include "common/xpErrorCodes.h"
#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpLog.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSlice.cpp";

namespace {

// %lld needs the long long casts at the calls, since int64_t is plain long on some platforms.
const char* const kResultLine = "result: uin=%lld serverIP=%s reqid=%d, rsp=%s";

}  // namespace

xpUploadSliceAddChnl::xpUploadSliceAddChnl(xpAddChnlSliceParam param, const xpSliceViews& views)
    : xpUploadSliceBase(views), param_(std::move(param)) {}

xpUploadSliceAddChnl::~xpUploadSliceAddChnl() = default;

FormFields xpUploadSliceAddChnl::buildQuery() const {
  return FormFields{{"cmd", "247162"},  {"uin", std::to_string(param_.task->uin)},
                    {"appid", appIDText()}, {"nettype", "1"},
                    {"qua", quaText()},     {"reqid", std::to_string(reqID)},
                    {"flag", "0"}};
}

std::string xpUploadSliceAddChnl::buildJson() const {
  const xpJson json(xpJson::object{{"channelcount", 4},
                                   {"ftntoken", serverIPToIntString(param_.task->serverIP)},
                                   {"ukeyid", param_.ukeyid}});
  return json.dump();
}

int32_t xpUploadSliceAddChnl::prepare(xpSliceRequest& request,
                                      const std::shared_ptr<xpSliceNotifier>& notifier) {
  if (state.load() == kStateDropped) {
    XPLOG(failureLogLevel(), "drop this addchnl slice!");
    return -1;
  }
  XPLOG_INFO("serverIP transto int=%s", serverIPToIntString(param_.task->serverIP).c_str());
  // The block table itself is not traced: it holds raw digests, and for a file of some GiB
  // its text alone runs to megabytes. Its size says what the trace needs to say.
  XPLOG_DEV("json_block=%s", ("[" + std::to_string(param_.blocks.size()) + " bytes]").c_str());
  request.form.emplace_back("jsonaddchannel", buildJson());
  XPLOG_INFO("addchnl pack: uin=%lld, reqID=%d", static_cast<long long>(param_.task->uin), reqID);

  const xpSliceContext context = makeContext();
  const Reply reply{param_.task->uin, param_.task->serverIP};
  request.onProgress = [](int64_t sent, int64_t total) {
    XPLOG_DEV("uploadSize=%lld sliceSize=%lld", static_cast<long long>(sent),
              static_cast<long long>(total));
  };
  request.onResponse = [reply, context, notifier](int32_t code, const std::string& detail,
                                                  const std::string& body) {
    handleResponse(reply, context, *notifier, code, detail, body);
  };
  request.query = mcpw::buildQueryString(buildQuery());
  fillEnvelope(request);
  return kPrepared;
}

void xpUploadSliceAddChnl::handleResponse(const Reply& reply, const xpSliceContext& context,
                                          xpSliceNotifier& notifier, int32_t code,
                                          const std::string& detail, const std::string& body) {
  AnswerRules rules;
  rules.logResult = [&reply, &context, &body](int level) {
    XPLOG(level, kResultLine, static_cast<long long>(reply.uin), reply.serverIP.c_str(),
          context.reqID, body.c_str());
  };
  xpJson answer;
  if (!acceptAnswer(rules, context, notifier, code, detail, body, answer)) return;
  const bool english = context.english();
  const std::string& ukeyid = answer["ukeyid"].stringValue();
  int32_t channelCount = 0;
  const bool countFits = answer["finalchannelcount"].readInt32(channelCount);
  const std::string& ex = answer["ex"].stringValue();
  int32_t flowState = 0;
  uint32_t speedLimit = 0;
  const bool fits = countFits && answer["flowstate"].readInt32(flowState) &&
                    answer["speedlimit"].readTruncated32(speedLimit);
  XPLOG_DEV("ukeyid=%s", ukeyid.c_str());
  xpChannelList channels;
  const int32_t channelsCode =
      fits ? readChannels(answer["channels"], channels) : rules.malformedCode;
  if (channelsCode != 0) {
    notifier.notifyTaskFailure(-1, channelsCode, english, detail, context.host);
    return;
  }
  if (channels.empty()) {
    // The channels already running go on; nothing changes and nothing failed (a server with
    // no further channel to give answers so).
    XPLOG_INFO("Channel info is empty, uin=%lld serverIP=%s reqid=%d, rsp=%s",
                static_cast<long long>(reply.uin), reply.serverIP.c_str(), context.reqID,
                body.c_str());
    return;
  }
  notifier.notifyTaskSliceEnqueue(-1, ukeyid, channels, static_cast<uint32_t>(channelCount),
                                  speedLimit, ex, static_cast<uint32_t>(flowState));
}
