/*
 * Formats into the fixed buffer first and, if the reported length does not fit, again into a
 * string of that length.
 */
#include "common/xpFormatText.h"

#include <cstdio>

xpFormatText::xpFormatText(const char* format, va_list args) {
  short_[0] = '\0';
  if (format == nullptr) return;
  va_list again;
  // The first pass uses args up, so the second needs a copy taken beforehand.
  va_copy(again, args);
  const int length = std::vsnprintf(short_, sizeof short_, format, args);
  if (length > 0 && static_cast<size_t>(length) >= sizeof short_) {
    long_.resize(static_cast<size_t>(length));
    // C++17 strings keep room for the terminator after size().
    std::vsnprintf(&long_[0], long_.size() + 1, format, again);
  }
  va_end(again);
  if (length < 0) {
    short_[0] = '\0';
    return;
  }
  size_ = static_cast<size_t>(length);
}
