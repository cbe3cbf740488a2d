// xpVersionText: what `xpupload --version` says besides the tool's own number: the library's
// version and the libcurl and TLS stack the process runs with (OpenSSL on Linux, Schannel on
// Windows), as libcurl itself reports them at run time. Any thread.
#pragma once

#include <string>

class xpVersionText {
 public:
  static std::string components();
};
