/*
 * Writes each log message in up to two forms, a long one to the open file and a short one to the
 * console. write() makes the message printable once, adds the long line under fileLock_, then
 * releases the lock before the console print. openFile() swaps the descriptor under the same lock,
 * so a line goes wholly to the old file or the new one.
 */
#include "xpLogSink.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "xpConsole.h"
#include "xpFailureCause.h"
#include "xpTextFormat.h"
#include "xpToolText.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "xpWidePath.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// "2026-12-24 13:01:29.123", local time.
std::string localTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part below a second: 1766581289007 ms gives 7, which the zero-padded
  // format prints as ".007".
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

// Adding a null pointer to a std::string is undefined, so missing names become "?".
const char* orUnknown(const char* text) { return text != nullptr ? text : "?"; }

#ifdef _WIN32
long writeFd(int fd, const char* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}
void closeFd(int fd) { _close(fd); }
#else
long writeFd(int fd, const char* data, size_t size) {
  return static_cast<long>(::write(fd, data, size));
}
void closeFd(int fd) { ::close(fd); }
#endif

}  // namespace

xpLogSink::xpLogSink(std::shared_ptr<xpConsole> console, int terminalLevel)
    : console_(std::move(console)), terminalLevel_(terminalLevel) {}

xpLogSink::~xpLogSink() {
  if (fd_ >= 0) closeFd(fd_);
}

bool xpLogSink::openFile(const std::string& path, std::string* error) {
  const auto cannot = [&path](const std::string& reason) {
    return xpToolText::say(xpText::cannotWriteLog, {path, reason});
  };
#ifdef _WIN32
  const int fd = _wopen(xpWidePath::fromUtf8(path).c_str(),
                        _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *error = cannot(xpFailureCause::osErrorText(errno));
    return false;
  }
#else
  // O_NONBLOCK makes a FIFO without a reader fail with ENXIO instead of waiting, O_NOCTTY keeps a
  // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
  // the tool executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0644);
  if (fd < 0) {
    *error = cannot(errno == ENXIO ? xpToolText::say(xpText::logFifoWithoutReader)
                                   : xpFailureCause::osErrorText(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = cannot(xpFailureCause::osErrorText(errno));
    ::close(fd);
    return false;
  }
  // Only a regular file returns to blocking writes; the rest keep O_NONBLOCK, so a full FIFO gives
  // EAGAIN in writeFileLocked().
  if (S_ISREG(st.st_mode)) {
    // Truncated only now: opening with O_TRUNC would also have emptied what a FIFO holds.
    if (::ftruncate(fd, 0) != 0) {
      *error = cannot(xpFailureCause::osErrorText(errno));
      ::close(fd);
      return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
#endif
  // Reached only once the new file is open, so a failed call leaves the former log in use.
  std::lock_guard<std::mutex> lock(fileLock_);
  if (fd_ >= 0) closeFd(fd_);
  fd_ = fd;
  path_ = path;
  warned_ = false;
  return true;
}

// The caller holds fileLock_ and has checked fd_. A write may be partial: if 60 of 100 bytes go
// out, the next round offers the last 40.
void xpLogSink::writeFileLocked(const std::string& line) {
  size_t done = 0;
  int failure = 0;
  while (done < line.size()) {
    const long n = writeFd(fd_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, since retrying it could loop forever.
    failure = n < 0 ? errno : EIO;
    break;
  }
  if (failure == 0 || warned_) return;
  // The warning is printed with fileLock_ held, so printErr must not log through this sink: the
  // mutex is not recursive.
  warned_ = true;
  const std::string reason = failure == EAGAIN || failure == EWOULDBLOCK
                                 ? xpToolText::say(xpText::logReaderTooSlow)
                                 : xpFailureCause::osErrorText(failure);
  console_->printErr("xpupload: " + xpToolText::say(xpText::logLinesLost, {path_, reason}));
}

// With terminalLevel_ 1 this gives 1 before openFile() succeeds and 3 afterwards, so an earlier
// answer can go stale.
int xpLogSink::wantedLevel() const {
  constexpr int kEveryLine = 3;
  std::lock_guard<std::mutex> lock(fileLock_);
  return fd_ >= 0 ? kEveryLine : terminalLevel_;
}

void xpLogSink::write(int level, const char* levelName, const char* sourceFile,
                      const char* function, int line, const char* threadId,
                      const std::string& message) {
  const std::string text = xpTextFormat::printable(message);
  {
    std::lock_guard<std::mutex> lock(fileLock_);
    if (fd_ >= 0) {
      writeFileLocked(localTimestamp() + " " + orUnknown(levelName) + " tid=" +
                      orUnknown(threadId) + " " + orUnknown(sourceFile) + ":" +
                      std::to_string(line) + " " + orUnknown(function) + ": " + text + "\n");
    }
  }
  // Higher levels are more detailed: with terminalLevel_ 2, a level 3 line ends here, having
  // reached only the file.
  if (level > terminalLevel_) return;
  const std::string shortName = xpTextFormat::shortFunction(orUnknown(function));
  console_->printErr("[" + std::string(orUnknown(levelName)) + "] " + shortName + ":" +
                     std::to_string(line) + ": " + text);
}
