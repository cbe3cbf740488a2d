#include "xpImpl/xpUploadSliceTest.h"

#include <memory>

#include "common/xpLog.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSlice.cpp";

xpUploadSliceTest::xpUploadSliceTest(const xpTestSliceParam& param, const xpSliceViews& views)
    : xpUploadSliceBase(views),
      param_(param),
      speed_(views.speed),
      clock_(views.runtime->clock()) {}

xpUploadSliceTest::~xpUploadSliceTest() = default;

FormFields xpUploadSliceTest::buildQuery() const {
  return FormFields{{"method", "uploadspeed"},
                    {"uin", std::to_string(param_.task->uin)},
                    {"nettype", "1"},
                    {"qua", quaText()},
                    {"reqid", std::to_string(reqID)}};
}

int64_t xpUploadSliceTest::speedFromElapsed(int64_t elapsedMs) {
  const int64_t divisor = (elapsedMs >= 1 && elapsedMs <= 1000) ? elapsedMs : 1000;
  return 524288000 / divisor;
}

int32_t xpUploadSliceTest::postPacket() {
  xpSliceRequest request;
  prepare(request);
  return post(request);
}

void xpUploadSliceTest::prepare(xpSliceRequest& request) {
  request.form.emplace_back("data", std::string(static_cast<size_t>(kSliceSize), '0'));
  const int64_t start = clock_->nowMs();
  request.query = mcpw::buildQueryString(buildQuery());
  fillEnvelope(request);
  request.rateRule = xpMultiCurlWrapper::RateRule::exempt;  // it measures the link itself
  // Both handlers run on the session's loop thread, progress before the answer.
  auto bodySent = std::make_shared<bool>(false);
  request.onProgress = [bodySent](int64_t sent, int64_t total) {
    XPLOG_DEV("uploadSize=%lld sliceSize=%lld", static_cast<long long>(sent),
              static_cast<long long>(total));
    if (total > 0 && sent >= total) *bodySent = true;
  };
  // Only a transfer that carried the whole block and got its answer measures the link: a
  // failure, or a server that answered before reading the block, says nothing about speed.
  request.onResponse = [start, bodySent, speed = speed_, clock = clock_](
                           int32_t code, const std::string&, const std::string&) {
    if (code != 0 || !*bodySent) {
      XPLOG_INFO("speed test not measured: code=%d bodySent=%d", code, *bodySent ? 1 : 0);
      return;
    }
    speed->setTestSpeed(speedFromElapsed(clock->nowMs() - start));
  };
}
