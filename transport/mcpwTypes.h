// Value types shared by the transport and its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mcpw {

// Header names ordered and compared without regard to ASCII case.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

// (name, contents) in sending order; contents may hold any bytes, NUL included.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Form contents lent to a request instead of handed over: the size bytes at data stay valid
// and unchanged while holder lives, and the request holds holder for as long as it exists
// (its owner drops it right after the end). A slice's file bytes travel this way from a
// reusable buffer, without a copy.
struct LentBytes {
  std::shared_ptr<const void> holder;
  const char* data = nullptr;
  size_t size = 0;
};
// (name, lent contents), sent after the FormFields of the same request.
using LentFields = std::vector<std::pair<std::string, LentBytes>>;

struct ProxyInfo {
  std::string host;  // no scheme; empty = no proxy
  uint32_t port = 0;
  std::string user;  // empty = no credentials
  std::string password;
};

// The host's settings one upload request is sent with. Its builder takes them whole from one
// value of the settings, so a request never mixes two calls of a setter (one proxy's host
// with another's port, one CA file with another call's time limit).
struct RequestSettings {
  ProxyInfo proxy;
  std::string caFile;  // PEM file of trusted CAs; empty = libcurl's default store
  // Whole-transfer limit: CURLOPT_TIMEOUT, or the session's clock for a rate-limited upload.
  uint32_t timeLimitSeconds = 0;
};

// Letters, digits and "-._~" stay; every other byte becomes %xx (lowercase hex).
std::string urlEncode(const std::string& text);
// name=value pairs joined by "&", both encoded; an empty value contributes the name alone.
std::string buildQueryString(const FormFields& fields);

}  // namespace mcpw

// The types are used unqualified by the packets.
using mcpw::FormFields;
using mcpw::HeaderMap;
using mcpw::LentFields;
using mcpw::ProxyInfo;
using mcpw::RequestSettings;
