/*
 * Serves reads from one descriptor kept in an atomic, where -1 stands for closed. openFile
 * installs it, and closeFile or the destructor swaps it out. readFile applies the read faults
 * before it looks at the descriptor, then loops over positional reads until the request is filled
 * or the file ends.
 */
#include "support/TestFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
constexpr int64_t kBlockSize = 524288;

// The few POSIX file calls this object needs; the C runtime's descriptors on Windows.
#if defined(_WIN32)
int openForReading(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY); }
int closeFd(int fd) { return ::_close(fd); }
int64_t readAt(int fd, void* buffer, uint32_t size, int64_t offset) {
  // The position travels in OVERLAPPED as two 32-bit halves, so no seek is needed: offset
  // 4294967296 gives Offset 0 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), buffer, size, &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}
#else
int openForReading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
int closeFd(int fd) { return ::close(fd); }
int64_t readAt(int fd, void* buffer, uint32_t size, int64_t offset) {
  return ::pread(fd, buffer, size, offset);
}
#endif
}  // namespace

TestFile::TestFile(std::string path) : path_(std::move(path)), faults_() {}

TestFile::TestFile(std::string path, Faults faults) : path_(std::move(path)), faults_(faults) {}

TestFile::~TestFile() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) closeFd(fd);
}

int TestFile::openFile() {
  ++opens_;
  if (faults_.openError != 0) return faults_.openError;
  const int fd = openForReading(path_.c_str());
  if (fd < 0) return errno != 0 ? errno : -1;
  // A second open without a close replaces the descriptor, and the old one is closed here so that
  // it does not leak.
  const int previous = fd_.exchange(fd);
  if (previous >= 0) closeFd(previous);
  return 0;
}

void TestFile::closeFile() {
  ++closes_;
  const int fd = fd_.exchange(-1);
  if (fd >= 0) closeFd(fd);
}

int TestFile::readFile(void* buffer, uint32_t* size, int64_t offset) {
  ++reads_;
  const uint32_t wanted = *size;
  *size = 0;
  // Only the start of the read is compared: with fromBlock 2, a read starting at 1048575 is
  // unaffected and one at 1048576 is faulty.
  const bool faulty = offset >= faults_.fromBlock * kBlockSize;
  if (faulty && faults_.readError != 0) return faults_.readError;
  if (faulty && faults_.zeroRead) return 0;
  const int fd = fd_.load();
  if (fd < 0) return EBADF;
  // The wanted > 0 test keeps a zero-byte request from wrapping to 4294967295.
  const uint32_t toRead = faulty && faults_.shortRead && wanted > 0 ? wanted - 1 : wanted;
  uint32_t done = 0;
  while (done < toRead) {
    const int64_t n = readAt(fd, static_cast<char*>(buffer) + done, toRead - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes copied by earlier passes go unreported, since *size is still 0.
      return errno;
    }
    if (n == 0) break;  // end of file
    done += static_cast<uint32_t>(n);
  }
  *size = done;
  return 0;
}

int64_t TestFile::getFileSize() {
  const int fd = fd_.load();
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}
