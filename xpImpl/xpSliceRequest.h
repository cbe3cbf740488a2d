// xpSliceRequest: one packet's request as a slice builds it (prepare) and hands it to the
// runtime to send (xpRuntime::sendRequest): everything xpMultiCurlWrapper::postRequest takes
// besides the task ID. A plain value, so tests can look at a request without a network.
#pragma once

#include <string>

#include "transport/mcpwTypes.h"
#include "xpImpl/xpMultiCurlWrapper.h"

struct xpSliceRequest {
  std::string url;
  HeaderMap headers;
  std::string query;
  RequestSettings settings;  // proxy, CA file, time limit: from one value of the settings
  FormFields form;
  LentFields lent;  // sent after form: the packet's file bytes in a pooled buffer
  xpMultiCurlWrapper::ProgressHandler onProgress;
  xpMultiCurlWrapper::ResponseHandler onResponse;
  xpMultiCurlWrapper::RateRule rateRule = xpMultiCurlWrapper::RateRule::hostLimit;
};
