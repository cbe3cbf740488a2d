// The server's multipart reader on hostile bodies: no crash or overread (ASan), and the
// reading of a body that is still arriving agrees with the reading of the whole body.
// Input: the Content-Type, a newline, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/xpMultipartForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string type = nl == std::string::npos ? "multipart/form-data; boundary=b"
                                                   : input.substr(0, nl);
  const std::string body = nl == std::string::npos ? input : input.substr(nl + 1);

  xpMultipartForm whole;
  const bool ok = whole.parse(type, body);
  for (size_t cut = 0; cut <= body.size(); cut += 1 + body.size() / 16) {
    xpMultipartForm prefix;
    const bool prefixOk = prefix.parsePrefix(type, std::string_view(body).substr(0, cut));
    // A body that reads whole never looked malformed on the way.
    if (ok && !prefixOk) std::abort();
    if (prefixOk && !prefix.openName().empty() && prefix.openStart() > cut) std::abort();
  }
  if (ok) {
    xpMultipartForm full;
    if (!full.parsePrefix(type, body) || full.size() != whole.size()) std::abort();
  }
  return 0;
}
