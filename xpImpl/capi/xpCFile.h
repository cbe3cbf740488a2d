// xpCFile: an xpRESTfulFile over the host's C file callbacks and its own file handle. A
// missing callback fails its step (open and read with XPUPLOAD_E_FILE, size 0).
//
// The C interface's synchronous calls cannot tell from the class's results alone whether a
// file step failed (getFileSize gives 0 for an empty file as well), so the adapters count the
// failures of file steps per thread: the call compares the count before and after.
#pragma once

#include <cstdint>

#include "xpImpl/capi/xpCCallbacks.h"
#include "xpRESTfulFile.h"

class xpCFile final : public xpRESTfulFile {
 public:
  xpCFile(xpCCallbacks callbacks, void* handle);
  ~xpCFile() override;  // hands the handle to destroy_file
  xpCFile(const xpCFile&) = delete;
  xpCFile& operator=(const xpCFile&) = delete;

  int openFile() override;
  void closeFile() override;
  int readFile(void* buffer, uint32_t* size, int64_t offset) override;
  int64_t getFileSize() override;

  // Failed file steps (no file object, an open that failed) on the calling thread so far.
  static uint64_t failuresOnThisThread();
  static void noteFailure();
  // Right after a file callback failed on this thread (handle NULL for create_file): the
  // host's error number from get_file_error, if it has one, goes to xpHostFileError.
  static void askError(const xpCCallbacks& callbacks, void* handle);

 private:
  const xpCCallbacks callbacks_;
  void* const handle_;
};
