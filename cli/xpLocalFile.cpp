/*
 * Opens one local path and serves positional reads and size queries on it, with a Windows and a
 * POSIX body for each operation. openFile must succeed before readFile, while getFileSize works in
 * either state: it asks the open handle if there is one and the path otherwise. Failed opens and
 * reads go through failed(), which tells the sink; a failed size query only returns -1.
 */
#include "xpLocalFile.h"

#include <utility>

#include "xpInterrupt.h"

#ifdef _WIN32
#include <windows.h>

#include "xpWidePath.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

xpLocalFile::xpLocalFile(std::string path, ErrorSink sink, bool readsStopOnInterrupt)
    : path_(std::move(path)), sink_(std::move(sink)), readsStopOnInterrupt_(readsStopOnInterrupt) {}

xpLocalFile::~xpLocalFile() { closeFile(); }

// Hands the code back so that callers can report and return in one statement; an empty sink is
// skipped.
int xpLocalFile::failed(int error) {
  if (sink_) sink_(path_, error);
  return error;
}

#ifdef _WIN32

int xpLocalFile::openFile() {
  // Opening again replaces the earlier handle, which would otherwise leak.
  closeFile();
  // Other processes may keep writing or reading the file while it uploads.
  HANDLE h = CreateFileW(xpWidePath::fromUtf8(path_).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // 0 means success to the caller, so a failure without an error code becomes -1.
    return failed(err != 0 ? static_cast<int>(err) : -1);
  }
  handle_ = h;
  return 0;
}

void xpLocalFile::closeFile() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

int xpLocalFile::readFile(void* buffer, uint32_t* size, int64_t offset) {
  if (handle_ == nullptr || size == nullptr || offset < 0) return failed(ERROR_INVALID_HANDLE);
  if (readsStopOnInterrupt_ && xpInterrupt::requested()) return failed(ERROR_OPERATION_ABORTED);
  uint32_t done = 0;
  while (done < *size) {
    // The handle is synchronous; OVERLAPPED only carries the position, split in two halves.
    // Position 4294967301 (2^32 + 5) gives Offset 5 and OffsetHigh 1.
    OVERLAPPED at{};
    const uint64_t pos = static_cast<uint64_t>(offset) + done;
    at.Offset = static_cast<DWORD>(pos & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, *size - done,
                  &got, &at)) {
      const DWORD err = GetLastError();
      // A positional read that starts at or past the end fails with this code; it counts as a
      // normal end with a short count.
      if (err == ERROR_HANDLE_EOF) break;
      *size = done;
      return failed(static_cast<int>(err));
    }
    if (got == 0) break;
    done += got;
  }
  *size = done;
  return 0;
}

int64_t xpLocalFile::getFileSize() {
  LARGE_INTEGER size{};
  if (handle_ != nullptr) {
    if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) return -1;
    return size.QuadPart;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(xpWidePath::fromUtf8(path_).c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

#else

int xpLocalFile::openFile() {
  closeFile();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno != 0 ? errno : -1);
  struct stat st {};
  // Checks the opened descriptor, not the path, which could name another file by now. If fstat
  // fails, the zeroed mode leads to EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  fd_ = fd;
  return 0;
}

void xpLocalFile::closeFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int xpLocalFile::readFile(void* buffer, uint32_t* size, int64_t offset) {
  // This failure and the interrupt below leave *size as the caller passed it; later ones store the
  // count read so far.
  if (fd_ < 0 || size == nullptr || offset < 0) return failed(EBADF);
  if (readsStopOnInterrupt_ && xpInterrupt::requested()) return failed(EINTR);
  uint32_t done = 0;
  // pread may return less than asked. For 100 bytes wanted and 60 left in the file, it gives 60,
  // then 0, and the call succeeds with *size 60.
  while (done < *size) {
    const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, *size - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      *size = done;
      return failed(err != 0 ? err : -1);
    }
    if (got == 0) break;  // end of file
    done += static_cast<uint32_t>(got);
  }
  *size = done;
  return 0;
}

int64_t xpLocalFile::getFileSize() {
  struct stat st {};
  const int rc = fd_ >= 0 ? ::fstat(fd_, &st) : ::stat(path_.c_str(), &st);
  // A directory's st_size is no content length, so it counts as a failure.
  if (rc != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

#endif
