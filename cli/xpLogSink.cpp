#include "xpLogSink.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "xpConsole.h"
#include "xpFailureCause.h"
#include "xpTextFormat.h"
#include "xpToolText.h"

#ifdef _WIN32
#include "xpWidePath.h"
#endif

namespace {

// "2026-12-24 13:01:29.123", local time.
std::string localTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &seconds);
#else
  localtime_r(&seconds, &parts);
#endif
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  std::snprintf(text + n, sizeof text - n, ".%03lld", ms);
  return text;
}

const char* orUnknown(const char* text) { return text != nullptr ? text : "?"; }

}  // namespace

xpLogSink::xpLogSink(std::shared_ptr<xpConsole> console, int terminalLevel)
    : console_(std::move(console)), terminalLevel_(terminalLevel) {}

xpLogSink::~xpLogSink() {
  if (file_ != nullptr) std::fclose(file_);
}

bool xpLogSink::openFile(const std::string& path, std::string* error) {
#ifdef _WIN32
  std::FILE* f = _wfopen(xpWidePath::fromUtf8(path).c_str(), L"w");
#else
  std::FILE* f = std::fopen(path.c_str(), "w");
#endif
  if (f == nullptr) {
    *error = xpToolText::say(xpText::cannotWriteLog, {path, xpFailureCause::osErrorText(errno)});
    return false;
  }
  std::lock_guard<std::mutex> lock(fileLock_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  return true;
}

void xpLogSink::write(int level, const char* levelName, const char* sourceFile,
                      const char* function, int line, const char* threadId,
                      const std::string& message) {
  const std::string text = xpTextFormat::printable(message);
  {
    std::lock_guard<std::mutex> lock(fileLock_);
    if (file_ != nullptr) {
      std::fprintf(file_, "%s %s tid=%s %s:%d %s: %s\n", localTimestamp().c_str(),
                   orUnknown(levelName), orUnknown(threadId), orUnknown(sourceFile), line,
                   orUnknown(function), text.c_str());
      std::fflush(file_);
    }
  }
  if (level > terminalLevel_) return;
  const std::string shortName = xpTextFormat::shortFunction(orUnknown(function));
  console_->printErr("[" + std::string(orUnknown(levelName)) + "] " + shortName + ":" +
                     std::to_string(line) + ": " + text);
}
