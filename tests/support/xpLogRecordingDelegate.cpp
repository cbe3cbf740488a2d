/*
 * Turns each log call into a stored line and answers prefix queries over the store. Callers take
 * lineCount as a mark and pass it as `since`, which keeps earlier output out of linesStartingWith
 * and waitForLine. One mutex guards the lines, and every append wakes the waiters.
 */
#include "support/xpLogRecordingDelegate.h"

#include <cstdarg>
#include <cstdio>

void xpLogRecordingDelegate::writeLog(int level, const char*, const char* sourceFile,
                                      const char*, int, const char*, const char* format, ...) {
  LogLine line;
  line.level = level;
  line.unit = sourceFile ? sourceFile : "";
  line.format = format ? format : "";
  // A null format still adds a line with empty text, so line indexes count calls, not printable
  // messages.
  if (format) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
      // One extra byte takes vsnprintf's terminator and is then trimmed: "%d-%d" with 10 and 5
      // needs 4, so 5 are allocated and 4 kept.
      std::string text(static_cast<size_t>(needed) + 1, '\0');
      std::vsnprintf(&text[0], text.size(), format, args);
      text.resize(static_cast<size_t>(needed));
      line.text = std::move(text);
    }
    va_end(args);
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.push_back(std::move(line));
  }
  added_.notify_all();
}

size_t xpLogRecordingDelegate::lineCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lines_.size();
}

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  // compare clamps to the text's length, so "ab" against the prefix "abc" is simply unequal.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<std::string> xpLogRecordingDelegate::linesStartingWith(const std::string& prefix,
                                                                   size_t since) const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(lock_);
  for (size_t i = since; i < lines_.size(); ++i) {
    if (startsWith(lines_[i].text, prefix)) out.push_back(lines_[i].text);
  }
  return out;
}

std::string xpLogRecordingDelegate::waitForLine(const std::string& prefix, size_t since,
                                                std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(lock_);
  std::string found;
  added_.wait_for(lock, timeout, [&] {
    // Each wake-up rescans from `since`, so the earliest match wins even if several lines arrived
    // together.
    for (size_t i = since; i < lines_.size(); ++i) {
      if (startsWith(lines_[i].text, prefix)) {
        found = lines_[i].text;
        return true;
      }
    }
    return false;
  });
  return found;
}
