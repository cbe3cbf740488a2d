// xpUnreachableReportHosts: two report endpoints on 127.0.0.1 that never take a report, one
// that stalls (listening, never answering) and one that refuses (closed), each with the
// completion line a report sent to it ends with. Use from one thread.
#pragma once

#include <string>
#include <vector>

#include "support/xpSilentPort.h"

class xpUnreachableReportHosts {
 public:
  struct Case {
    const char* name;
    std::string host;
    const char* line;  // the report's completion log line
  };

  xpUnreachableReportHosts() { refused_.close(); }

  // False if no local port could be bound.
  bool ready() const { return stalled_.port() != 0 && refused_.port() != 0; }
  std::vector<Case> cases() const {
    return {{"endpoint stalls past the 2-second limit", stalled_.host(),
             "report data: r.status_code = 28"},
            {"endpoint refuses the connection", refused_.host(),
             "report data: r.status_code = 7"}};
  }

 private:
  xpSilentPort stalled_;
  xpSilentPort refused_;
};
