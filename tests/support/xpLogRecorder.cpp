/*
 * Formats each log call into one string, stores it under a mutex, and lets other threads search
 * the store or sleep until a text turns up. writeLog appends and then notifies; waitFor waits on
 * the same condition variable and rescans from the first stored line at each wake-up. The shared
 * instance is built once and handed to the core as its delegate.
 */
#include "support/xpLogRecorder.h"

#include <cstdarg>
#include <cstdio>

#include "xpImpl/xpRESTfulSDKPrv.h"

void xpLogRecorder::writeLog(int level, const char*, const char* sourceFile, const char* function,
                             int, const char* threadId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring consumes an argument list, so it runs on a copy and leaves args intact for the
  // formatting pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.push_back(Line{level, sourceFile, function, threadId, format, std::move(text)});
  }
  added_.notify_all();
}

std::vector<xpLogRecorder::Line> xpLogRecorder::lines() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lines_;
}

bool xpLogRecorder::contains(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& line : lines_) {
    if (line.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool xpLogRecorder::waitFor(const std::string& needle, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(lock_);
  // The predicate runs before the first sleep, so a text logged before this call returns at once.
  return added_.wait_for(lock, limit, [&] {
    for (const auto& line : lines_) {
      if (line.text.find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

void xpLogRecorder::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  lines_.clear();
}

std::shared_ptr<xpLogRecorder> xpSharedLogRecorder() {
  static const std::shared_ptr<xpLogRecorder> recorder = [] {
    auto created = std::make_shared<xpLogRecorder>();
    xpRESTfulSDKPrv::sharedInstance()->init("/tmp", "test-terminal", "linux", "1.0.0", "qua",
                                            false, 1, created);
    return created;
  }();
  return recorder;
}
