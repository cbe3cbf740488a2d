// xpLocalFile: the host tool's xpRESTfulFile over one local file.
//
// Reads are positional (pread, or ReadFile with an offset on Windows), so hashing and the
// pool's data reads need no shared file position. The library uses one object from one thread
// at a time, so the object holds no lock. Paths are UTF-8; on Windows they are opened through
// the wide-character API so that any file name works.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "xpRESTfulFile.h"

class xpLocalFile : public xpRESTfulFile {
 public:
  // Told of every failed open or read with the path and the error number; called on the
  // thread of the failing call.
  using ErrorSink = std::function<void(const std::string& path, int error)>;

  explicit xpLocalFile(std::string path, ErrorSink sink = ErrorSink(),
                       bool readsStopOnInterrupt = false);
  ~xpLocalFile() override;
  xpLocalFile(const xpLocalFile&) = delete;
  xpLocalFile& operator=(const xpLocalFile&) = delete;

  // 0, or the operating system's error number (passed on unchanged by the library). Only
  // regular files open: a directory gives EISDIR, anything else (a FIFO, a device) EINVAL,
  // and a FIFO without a writer never blocks the open.
  int openFile() override;
  void closeFile() override;
  // Fills *size bytes unless the file ends first; *size then holds what was read. With
  // readsStopOnInterrupt, a read after Ctrl-C fails with EINTR, which ends a blocking calcSHA.
  int readFile(void* buffer, uint32_t* size, int64_t offset) override;
  // The size in bytes, or -1 when the file cannot be examined.
  int64_t getFileSize() override;

 private:
  int failed(int error);

  std::string path_;
  const ErrorSink sink_;
  const bool readsStopOnInterrupt_;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; null when closed
#else
  int fd_ = -1;
#endif
};
