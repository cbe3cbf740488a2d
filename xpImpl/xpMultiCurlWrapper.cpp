// Placeholder until the transport lands: every request ends at once with 100110.
#include "xpImpl/xpMultiCurlWrapper.h"

xpMultiCurlWrapper::xpMultiCurlWrapper() = default;
xpMultiCurlWrapper::~xpMultiCurlWrapper() = default;
void xpMultiCurlWrapper::init() {}
int32_t xpMultiCurlWrapper::postRequest(const std::string&, const std::string&, const HeaderMap&,
                                        const std::string&, const ProxyInfo&, const FormFields&,
                                        ProgressHandler, ResponseHandler onResponse) {
  if (onResponse) onResponse(100110, std::string(), std::string());
  return 0;
}
void xpMultiCurlWrapper::cancelRequests(const std::string&) {}
void xpMultiCurlWrapper::resetConnection() {}
void xpMultiCurlWrapper::releaseSharedSession() {}
