/*
 * Owns one host file object from createFile to destroyFile. The constructor opens it, size and
 * read use it under the mutex, and the destructor closes it and hands it back. After a failed step
 * the host's error number is fetched on the same thread, before another call can replace it.
 */
#include "xpImpl/xpTaskFile.h"

#include <utility>

#include "common/xpErrorCodes.h"
#include "common/xpMutexLock.h"
#include "xpImpl/xpHostFileError.h"

xpTaskFile::xpTaskFile(std::shared_ptr<const xpHostLink> host, const std::string& url)
    : host_(std::move(host)), openResult_(xpErrorCode::kNoFileObject) {
  xpRESTfulFile* file = nullptr;
  xpHostFileError::take();  // a number left from an earlier call on this thread is not ours
  if (auto delegate = host_->getDelegate()) file = delegate->createFile(url);
  if (file != nullptr) openResult_ = file->openFile();
  const int32_t error = file == nullptr || openResult_ != 0 ? xpHostFileError::take() : 0;
  xpMutexLock lock(lock_);
  file_ = file;
  lastError_ = error;
}

xpTaskFile::~xpTaskFile() {
  // The pointer is taken out under the lock, so the host's closeFile and destroyFile run with the
  // lock released.
  xpRESTfulFile* held = nullptr;
  {
    xpMutexLock lock(lock_);
    held = file_;
    file_ = nullptr;
  }
  if (held == nullptr) return;
  held->closeFile();
  if (auto delegate = host_->getDelegate()) delegate->destroyFile(held);
}

int64_t xpTaskFile::size() {
  xpMutexLock lock(lock_);
  return file_ != nullptr ? file_->getFileSize() : 0;
}

bool xpTaskFile::hasFile() {
  xpMutexLock lock(lock_);
  return file_ != nullptr;
}

int xpTaskFile::read(void* buffer, uint32_t* size, int64_t offset) {
  xpMutexLock lock(lock_);
  if (file_ == nullptr) return -1;
  // Saved first, because readFile gets size by pointer and may change it.
  const uint32_t wanted = *size;
  const int rc = file_->readFile(buffer, size, offset);
  // Asking for 4096 bytes and getting rc 0 with *size 0 also fetches the error number; the caller
  // still gets rc 0.
  if (rc != 0 || (wanted != 0 && *size == 0)) {
    const int32_t error = xpHostFileError::take();
    // A 0 does not wipe out a number kept from an earlier failure.
    if (error != 0) lastError_ = error;
  }
  return rc;
}

int32_t xpTaskFile::lastError() {
  xpMutexLock lock(lock_);
  return lastError_;
}
