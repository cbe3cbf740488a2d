// xpCodeName: the public name of a code in the tool's result lines, as xpuploadErrors.h spells
// it ("XPUPLOAD_ERR_TLS_UNTRUSTED"), so that a user can look it up. Codes received from an
// upload (onTaskFinish) and the tool's own; empty for a code that has no name there (a
// server's "retcode", the result of a file function). Any thread.
#pragma once

#include <string>

class xpCodeName {
 public:
  static std::string of(int code);
};
