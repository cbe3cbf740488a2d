// xpTaskFile: the host's file object of one upload task. Built on the host's thread with the
// task: asks the delegate (through the host link) for a file object and opens it. Slices read
// it from the pool's worker while queue 0 may end the task, so every use goes through one
// mutex; the destructor closes the object and hands it back to the delegate of that moment.
//
// Thread safety: size, hasFile and read may be called from any thread. The lock is a leaf:
// only the host's file operations run under it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/xpMutex.h"
#include "xpImpl/xpHostLink.h"
#include "xpRESTfulFile.h"

class xpTaskFile {
 public:
  xpTaskFile(std::shared_ptr<const xpHostLink> host, const std::string& url);
  ~xpTaskFile();
  xpTaskFile(const xpTaskFile&) = delete;
  xpTaskFile& operator=(const xpTaskFile&) = delete;

  // openFile's result; kNoFileObject when the host gave no file object. A file
  // object that did not open is still kept, and handed back by the destructor.
  int openResult() const { return openResult_; }
  // The object's getFileSize; 0 without a file object.
  int64_t size() EXCLUDES(lock_);
  // Whether the host gave a file object.
  bool hasFile() EXCLUDES(lock_);
  // The object's readFile; -1 without a file object.
  int read(void* buffer, uint32_t* size, int64_t offset) EXCLUDES(lock_);
  // The host's error number for the last failed step (create, open, read), as its C file
  // callbacks told it (xpHostFileError); 0 when none failed or the host did not say.
  int32_t lastError() EXCLUDES(lock_);

 private:
  const std::shared_ptr<const xpHostLink> host_;
  int openResult_ = 0;
  xpMutex lock_;
  xpRESTfulFile* file_ GUARDED_BY(lock_) = nullptr;  // null when the host gave none
  int32_t lastError_ GUARDED_BY(lock_) = 0;
};
