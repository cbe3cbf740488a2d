// xpFormatText: a printf format and its va_list as one text, never cut. Short texts are
// formatted on the stack of the caller (no allocation); longer ones in a string sized to fit.
// Used where a host receives a formatted log line instead of a format and its arguments.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class xpFormatText {
 public:
  // Formats at once; args is consumed (the caller still va_ends it). A format the C library
  // cannot format gives the empty text.
  xpFormatText(const char* format, va_list args);
  xpFormatText(const xpFormatText&) = delete;
  xpFormatText& operator=(const xpFormatText&) = delete;

  // NUL-terminated, valid while this object lives.
  const char* c_str() const { return long_.empty() ? short_ : long_.c_str(); }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kShortCapacity = 1024;
  char short_[kShortCapacity];
  std::string long_;
  size_t size_ = 0;
};
