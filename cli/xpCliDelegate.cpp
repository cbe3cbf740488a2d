/*
 * Passes the library's callbacks on to the transfer board and the log sink, and makes the file
 * objects the library reads through. Task and hashing events go to the board with their arguments
 * unchanged; log calls are first formatted into one string. The only state that changes here is
 * the atomic count of live files, raised by createFile and lowered by destroyFile. Both pointers
 * given to the constructor must be non-null, since the callbacks use them unchecked.
 */
#include "xpCliDelegate.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "xpLocalFile.h"
#include "xpLogSink.h"
#include "xpTransferBoard.h"
#include "xpupload.h"

xpCliDelegate::xpCliDelegate(std::shared_ptr<xpLogSink> log,
                             std::shared_ptr<xpTransferBoard> board, bool readsStopOnInterrupt)
    : log_(std::move(log)), board_(std::move(board)),
      readsStopOnInterrupt_(readsStopOnInterrupt) {}

xpRESTfulFile* xpCliDelegate::createFile(const std::string& path) {
  ++liveFiles_;
  // The sink holds the board weakly, so a file object does not prolong the board's life; an error
  // noted after the board is gone is dropped.
  std::weak_ptr<xpTransferBoard> board = board_;
  auto sink = [board](const std::string& file, int error) {
    if (auto b = board.lock()) b->noteFileError(file, error);
  };
  return new xpLocalFile(path, sink, readsStopOnInterrupt_);
}

void xpCliDelegate::destroyFile(xpRESTfulFile* file) {
  // A null file was never counted, so it must return before the decrement or openFileObjects would
  // drift below the true number.
  if (file == nullptr) return;
  --liveFiles_;
  delete file;
}

void xpCliDelegate::onTaskFinish(const std::string& taskID, int errorCode,
                                 const std::string& errorMessage) {
  // The library's details of this end are readable only now, on this thread.
  board_->taskFinished(taskID, errorCode, errorMessage, xpupload_current_task_details());
}

void xpCliDelegate::onTaskStop(const std::string& taskID) { board_->taskStopped(taskID); }

void xpCliDelegate::onTaskProgress(const std::string& taskID, int64_t fileSize,
                                   int64_t uploadedSize, int64_t speed, int64_t exSpeed,
                                   int64_t gainSpeed, int flowState) {
  board_->taskProgress(taskID, fileSize, uploadedSize, speed, exSpeed, gainSpeed, flowState);
}

void xpCliDelegate::writeLog(int level, const char* levelName, const char* sourceFile,
                             const char* function, int line, const char* threadId,
                             const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message;
  // n leaves out the terminating null: "%d" with 42 gives 2, a buffer of 3 and a message of 2
  // characters. With n zero or negative (a formatting error) the line is still written, with an
  // empty message.
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, again);
    message.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
  log_->write(level, levelName, sourceFile, function, line, threadId, message);
}

int xpCliDelegate::getISP() { return 0; }

void xpCliDelegate::onCalcSHAProgress(const std::string& fileID, int64_t fileSize,
                                      int64_t offset) {
  board_->hashProgress(fileID, fileSize, offset);
}

void xpCliDelegate::onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                                    int errorCode, int64_t fileSize) {
  board_->hashFinished(fileID, shaList, errorCode, fileSize);
}
