// xpRESTfulFile: one local file, implemented by the host. The library obtains it from
// xpRESTfulDelegate::createFile, uses it from one thread at a time, and hands it back with
// xpRESTfulDelegate::destroyFile. The library never opens the host's files itself.
#pragma once

#include <cstdint>

#include "xpExport.h"

class XPUPLOAD_EXPORT xpRESTfulFile {
 public:
  virtual ~xpRESTfulFile() = default;

  // 0 when the file is open for reading; any other value is passed on unchanged.
  virtual int openFile() = 0;
  virtual void closeFile() = 0;
  // Reads up to *size bytes at offset into buffer. On return *size holds the bytes delivered.
  // Returns 0 on success. The library sends or hashes exactly *size bytes of buffer, and
  // expects the full count for every read inside the file.
  virtual int readFile(void* buffer, uint32_t* size, int64_t offset) = 0;
  // The size in bytes; 0 or less marks a file that cannot be uploaded.
  virtual int64_t getFileSize() = 0;
};
