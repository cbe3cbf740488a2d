#include "support/TestFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int64_t kBlockSize = 524288;
}

TestFile::TestFile(std::string path) : path_(std::move(path)), faults_() {}

TestFile::TestFile(std::string path, Faults faults) : path_(std::move(path)), faults_(faults) {}

TestFile::~TestFile() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int TestFile::openFile() {
  ++opens_;
  if (faults_.openError != 0) return faults_.openError;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != 0 ? errno : -1;
  const int previous = fd_.exchange(fd);
  if (previous >= 0) ::close(previous);
  return 0;
}

void TestFile::closeFile() {
  ++closes_;
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int TestFile::readFile(void* buffer, uint32_t* size, int64_t offset) {
  ++reads_;
  const uint32_t wanted = *size;
  *size = 0;
  const bool faulty = offset >= faults_.fromBlock * kBlockSize;
  if (faulty && faults_.readError != 0) return faults_.readError;
  if (faulty && faults_.zeroRead) return 0;
  const int fd = fd_.load();
  if (fd < 0) return EBADF;
  const uint32_t toRead = faulty && faults_.shortRead && wanted > 0 ? wanted - 1 : wanted;
  uint32_t done = 0;
  while (done < toRead) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, toRead - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}
