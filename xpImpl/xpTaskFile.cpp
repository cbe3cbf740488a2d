/*
 * Opens the host's file object once, in the constructor, then runs every size query and read under
 * lock_, so the object gets one such call at a time.
 */
#include "xpImpl/xpTaskFile.h"

#include <utility>

#include "common/xpErrorCodes.h"
#include "common/xpMutexLock.h"

xpTaskFile::xpTaskFile(std::shared_ptr<const xpHostLink> host, const std::string& url)
    : host_(std::move(host)), openResult_(xpErrorCode::kNoFileObject) {
  xpRESTfulFile* file = nullptr;
  if (auto delegate = host_->getDelegate()) file = delegate->createFile(url);
  // Without an object, openResult_ keeps the kNoFileObject set in the initializer list.
  if (file != nullptr) openResult_ = file->openFile();
  xpMutexLock lock(lock_);
  file_ = file;
}

xpTaskFile::~xpTaskFile() {
  xpRESTfulFile* held = nullptr;
  {
    xpMutexLock lock(lock_);
    held = file_;
    file_ = nullptr;
  }
  // Detached under the lock, so the close and the delegate call run with it released.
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
  return file_->readFile(buffer, size, offset);
}
