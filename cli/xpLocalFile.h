// xpLocalFile: the host tool's xpRESTfulFile over one local file.
//
// Reads are positional (pread, or ReadFile with an offset on Windows), so hashing and the
// pool's data reads need no shared file position. The library uses one object from one thread
// at a time, so the object holds no lock. Paths are UTF-8; on Windows they are opened through
// the wide-character API so that any file name works.
#pragma once

#include <cstdint>
#include <string>

#include "xpRESTfulFile.h"

class xpLocalFile : public xpRESTfulFile {
 public:
  explicit xpLocalFile(std::string path);
  ~xpLocalFile() override;
  xpLocalFile(const xpLocalFile&) = delete;
  xpLocalFile& operator=(const xpLocalFile&) = delete;

  // 0, or the operating system's error number (passed on unchanged by the library).
  int openFile() override;
  void closeFile() override;
  // Fills *size bytes unless the file ends first; *size then holds what was read.
  int readFile(void* buffer, uint32_t* size, int64_t offset) override;
  // The size in bytes, or -1 when the file cannot be examined.
  int64_t getFileSize() override;

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; null when closed
#else
  int fd_ = -1;
#endif
};
