#include "xpImpl/xpUploadSliceTest.h"

#include "common/xpLog.h"
#include "common/xpTime.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSlice.cpp";

xpUploadSliceTest::xpUploadSliceTest(const xpTestSliceParam& param) : param_(param) {}

xpUploadSliceTest::~xpUploadSliceTest() = default;

FormFields xpUploadSliceTest::buildQuery() const {
  return FormFields{{"method", "uploadspeed"},
                    {"uin", std::to_string(param_.uin)},
                    {"nettype", "1"},
                    {"qua", quaText()},
                    {"reqid", std::to_string(reqID)}};
}

int64_t xpUploadSliceTest::speedFromElapsed(int64_t elapsedMs) {
  const int64_t divisor = (elapsedMs >= 1 && elapsedMs <= 1000) ? elapsedMs : 1000;
  return 524288000 / divisor;
}

int32_t xpUploadSliceTest::postPacket(std::shared_ptr<xpMultiCurlWrapper> wrapper) {
  xpSliceRequest request;
  prepare(request);
  return post(wrapper, request);
}

void xpUploadSliceTest::prepare(xpSliceRequest& request) {
  request.form.emplace_back("data", std::string(static_cast<size_t>(kSliceSize), '0'));
  const int64_t start = currentTimeMs();
  request.query = mcpw::buildQueryString(buildQuery());
  fillEnvelope(request);
  request.onProgress = [](int64_t sent, int64_t total) {
    XPLOG_DEV("uploadSize=%lld sliceSize=%lld", static_cast<long long>(sent),
              static_cast<long long>(total));
  };
  // Whatever the outcome, the elapsed time alone decides the stored speed.
  request.onResponse = [start](int32_t, const std::string&, const std::string&) {
    xpRESTfulSDKPrv::sharedInstance()->setTestSpeed(speedFromElapsed(currentTimeMs() - start));
  };
}
