#include "xpConsole.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "xpTextFormat.h"

namespace {

int terminalWidth(FILE* stream, bool live) {
  if (!live) return 80;
#ifdef _WIN32
  (void)stream;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  struct winsize ws {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
#endif
  return 80;
}

// The status block redraws itself with escape sequences. A Windows console shows them as text
// unless virtual-terminal processing is on; where the console refuses it (older Windows), the
// tool prints plain lines instead.
bool canDrawInPlace(FILE* stream) {
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  (void)stream;
  return true;
#endif
}

}  // namespace

bool xpConsole::isTerminal(FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

xpConsole::xpConsole(FILE* statusStream, bool allowLive)
    : status_(statusStream),
      live_(allowLive && isTerminal(statusStream) && canDrawInPlace(statusStream)),
      width_(terminalWidth(statusStream, live_)) {}

void xpConsole::wipeLocked() {
  if (!live_ || line_.empty()) return;
  // The cursor stands at the end of the block's last line: clear it, then each line above.
  std::string wipe = "\r\033[K";
  for (char c : line_) {
    if (c == '\n') wipe += "\033[1A\r\033[K";
  }
  std::fputs(wipe.c_str(), status_);
  std::fflush(status_);
}

void xpConsole::redrawLocked() {
  if (!live_ || line_.empty()) return;
  std::fputs(line_.c_str(), status_);
  std::fflush(status_);
}

void xpConsole::setStatus(const std::string& line) {
  if (!live_) return;
  std::lock_guard<std::mutex> lock(mu_);
  // No line wider than the terminal, or the wipe would miss a wrapped line.
  std::string shown;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find('\n', start);
    if (end == std::string::npos) end = line.size();
    std::string part = xpTextFormat::printable(line.substr(start, end - start));
    // Cut where no UTF-8 sequence or escape is split.
    if (part.size() >= static_cast<size_t>(width_)) part = xpTextFormat::fit(part, width_ - 1);
    if (!shown.empty() || start > 0) shown += '\n';
    shown += part;
    start = end + 1;
  }
  if (shown == line_) return;
  wipeLocked();
  line_ = std::move(shown);
  redrawLocked();
}

void xpConsole::clearStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  wipeLocked();
  line_.clear();
}

void xpConsole::clearStatusIfFree() {
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  wipeLocked();
  line_.clear();
}

// Every line is made printable here, whatever the caller did: names and servers' texts reach
// this point from many places.
void xpConsole::printLine(FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  wipeLocked();
  std::fputs(xpTextFormat::printable(line).c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  redrawLocked();
}

void xpConsole::printOut(const std::string& line) { printLine(stdout, line); }

void xpConsole::printErr(const std::string& line) { printLine(stderr, line); }
