/*
 * Presents one host file handle as a library file and passes the host's results on unchanged. The
 * adapter owns the handle from construction until its destructor hands it back. Besides the
 * results, a failed open raises a per-thread count, and failed opens and reads ask the host for
 * its error number.
 */
#include "xpImpl/capi/xpCFile.h"

#include <utility>

#include "xpImpl/xpHostFileError.h"

namespace {
thread_local uint64_t tFileFailures = 0;
}  // namespace

xpCFile::xpCFile(xpCCallbacks callbacks, void* handle)
    : callbacks_(std::move(callbacks)), handle_(handle) {}

xpCFile::~xpCFile() {
  if (callbacks_->destroy_file != nullptr) callbacks_->destroy_file(callbacks_->context, handle_);
}

int xpCFile::openFile() {
  const int result = callbacks_->open_file != nullptr
                         ? callbacks_->open_file(callbacks_->context, handle_)
                         : XPUPLOAD_E_FILE;
  if (result != 0) {
    noteFailure();
    askError(callbacks_, handle_);
  }
  return result;
}

void xpCFile::closeFile() {
  if (callbacks_->close_file != nullptr) callbacks_->close_file(callbacks_->context, handle_);
}

int xpCFile::readFile(void* buffer, uint32_t* size, int64_t offset) {
  if (callbacks_->read_file == nullptr) {
    *size = 0;
    return XPUPLOAD_E_FILE;
  }
  // Saved because the callback overwrites *size. With 4096 wanted, result 0 and *size 0 still asks
  // for the error; with 0 wanted it does not.
  const uint32_t wanted = *size;
  const int32_t result = callbacks_->read_file(callbacks_->context, handle_, buffer, size, offset);
  if (result != 0 || (wanted != 0 && *size == 0)) askError(callbacks_, handle_);
  return result;
}

int64_t xpCFile::getFileSize() {
  return callbacks_->get_file_size != nullptr
             ? callbacks_->get_file_size(callbacks_->context, handle_)
             : 0;
}

void xpCFile::askError(const xpCCallbacks& callbacks, void* handle) {
  if (callbacks->get_file_error == nullptr) return;
  xpHostFileError::note(callbacks->get_file_error(callbacks->context, handle));
}

uint64_t xpCFile::failuresOnThisThread() { return tFileFailures; }
void xpCFile::noteFailure() { ++tFileFailures; }
