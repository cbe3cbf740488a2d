/*
 * Forwards each library event to its function pointer in the host's table, with the table's
 * context as the first argument. A file begins in createFile, which wraps the host's handle in an
 * xpCFile sharing the same table, and ends in destroyFile, whose delete runs that adapter's
 * destructor. Every pointer is tested before it is called; a NULL one gives a skipped event, a
 * null file or ISP 0.
 */
#include "xpImpl/capi/xpCDelegate.h"

#include <cstdarg>
#include <utility>

#include "common/xpFormatText.h"
#include "xpImpl/capi/xpCBlockStates.h"
#include "xpImpl/capi/xpCFile.h"
#include "xpImpl/capi/xpCTaskDetails.h"

xpCDelegate::xpCDelegate(xpCCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

xpRESTfulFile* xpCDelegate::createFile(const std::string& path) {
  void* handle = callbacks_->create_file != nullptr
                     ? callbacks_->create_file(callbacks_->context, path.c_str())
                     : nullptr;
  if (handle == nullptr) {
    // The count must rise before null is returned, as xpupload_get_file_size compares it to tell a
    // failure from an empty file. No handle exists yet, so askError gets null.
    xpCFile::noteFailure();
    xpCFile::askError(callbacks_, nullptr);
    return nullptr;
  }
  return new xpCFile(callbacks_, handle);
}

// Every file the library hands back came from createFile above; the file's own table
// releases its handle.
void xpCDelegate::destroyFile(xpRESTfulFile* file) { delete file; }

void xpCDelegate::onTaskFinish(const std::string& taskID, int errorCode,
                               const std::string& errorMessage) {
  // Details go out before on_task_finish, so the host already has them when it hears the end.
  if (callbacks_->on_task_details != nullptr) {
    callbacks_->on_task_details(callbacks_->context, xpCTaskDetails::of(taskID, errorCode));
  }
  if (callbacks_->on_task_finish == nullptr) return;
  callbacks_->on_task_finish(callbacks_->context, taskID.c_str(), errorCode,
                             errorMessage.c_str());
}

void xpCDelegate::onTaskStop(const std::string& taskID) {
  if (callbacks_->on_task_stop != nullptr) callbacks_->on_task_stop(callbacks_->context, taskID.c_str());
}

void xpCDelegate::onTaskProgress(const std::string& taskID, int64_t fileSize,
                                 int64_t uploadedSize, int64_t speed, int64_t exSpeed,
                                 int64_t gainSpeed, int flowState) {
  if (callbacks_->on_task_progress == nullptr) return;
  callbacks_->on_task_progress(callbacks_->context, taskID.c_str(), fileSize, uploadedSize,
                               speed, exSpeed, gainSpeed, flowState);
}

void xpCDelegate::writeLog(int level, const char* levelName, const char* sourceFile,
                           const char* function, int line, const char* threadId,
                           const char* format, ...) {
  if (callbacks_->write_log == nullptr) return;  // no formatting for a host that keeps none
  va_list args;
  va_start(args, format);
  // The text must be built before va_end, and message must stay in scope until write_log returns.
  const xpFormatText message(format, args);
  va_end(args);
  callbacks_->write_log(callbacks_->context, level, levelName, sourceFile, function, line,
                        threadId, message.c_str());
}

int xpCDelegate::getISP() {
  return callbacks_->get_isp != nullptr ? callbacks_->get_isp(callbacks_->context) : 0;
}

void xpCDelegate::onCalcSHAProgress(const std::string& fileID, int64_t fileSize,
                                    int64_t offset) {
  if (callbacks_->on_calc_sha_progress == nullptr) return;
  callbacks_->on_calc_sha_progress(callbacks_->context, fileID.c_str(), fileSize, offset);
}

void xpCDelegate::onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                                  int errorCode, int64_t fileSize) {
  if (callbacks_->on_calc_sha_finish == nullptr) return;
  // One flat buffer for all entries: 3 entries of 20 bytes take 60 bytes, and the last starts at
  // byte 40.
  std::vector<uint8_t> states(shaList.size() * XPUPLOAD_BLOCK_STATE_SIZE);
  xpCopyBlockStates(shaList, states.data());
  // An empty list is passed as NULL with count 0, since data() of an empty vector need not be
  // null.
  callbacks_->on_calc_sha_finish(callbacks_->context, fileID.c_str(),
                                 states.empty() ? nullptr : states.data(), shaList.size(),
                                 errorCode, fileSize);
}
