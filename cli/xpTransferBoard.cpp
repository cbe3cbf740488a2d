#include "xpTransferBoard.h"

#include "xpupload.h"

#include <utility>

void xpTransferBoard::setObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer_ = std::move(observer);
}

// Called with mu_ released and with a copy of the entry, so the observer can call back into the
// board, for instance snapshot(), without a deadlock. It runs on the thread that reported the
// event.
void xpTransferBoard::publish(const std::string& fileID, const Entry& entry, const char* event) {
  changed_.notify_all();
  if (observer_) observer_(fileID, entry, event);
}

void xpTransferBoard::beginHash(const std::string& fileID) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = files_[fileID];
  // Drops what an earlier run left, its task id included, so late callbacks of the old task no
  // longer match in byTaskLocked().
  e = Entry();
  e.phase = Phase::hashing;
  ++generation_;
}

void xpTransferBoard::beginUpload(const std::string& fileID, const std::string& taskID,
                                  int64_t fileSize) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = files_[fileID];
  e.phase = Phase::uploading;
  e.taskID = taskID;
  e.fileSize = fileSize;
  taskFiles_[taskID] = fileID;
  ++generation_;
}

void xpTransferBoard::hashProgress(const std::string& fileID, int64_t fileSize, int64_t offset) {
  Entry copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(fileID);
    if (it == files_.end() || it->second.phase != Phase::hashing) return;
    it->second.fileSize = fileSize;
    // The callback names where the block began; the block itself is done by now.
    const int64_t blockEnd = offset + 524288;
    // Capped because the last block can be short: for 1000000 bytes, offset 524288 gives a block
    // end of 1048576, so 1000000 is stored.
    it->second.hashedOffset = blockEnd < fileSize ? blockEnd : fileSize;
    ++generation_;
    copy = it->second;
  }
  publish(fileID, copy, "hash");
}

void xpTransferBoard::hashFinished(const std::string& fileID, std::vector<std::string>& shaList,
                                   int code, int64_t fileSize) {
  Entry copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(fileID);
    if (it == files_.end() || it->second.phase != Phase::hashing) return;
    Entry& e = it->second;
    e.phase = Phase::hashed;
    e.hashCode = code;
    e.fileSize = fileSize;
    e.hashedOffset = fileSize;
    e.shaList = std::move(shaList);
    ++generation_;
    copy = e;
  }
  publish(fileID, copy, "hashed");
}

xpTransferBoard::Entry* xpTransferBoard::byTaskLocked(const std::string& taskID,
                                                      std::string* fileID) {
  auto t = taskFiles_.find(taskID);
  if (t == taskFiles_.end()) return nullptr;
  auto it = files_.find(t->second);
  // Several tasks can map to one file. Once the entry holds task B, a late callback of task A
  // still finds the file but fails this test. The caller must hold mu_ for as long as it uses the
  // returned pointer.
  if (it == files_.end() || it->second.taskID != taskID) return nullptr;
  *fileID = it->first;
  return &it->second;
}

void xpTransferBoard::taskProgress(const std::string& taskID, int64_t fileSize,
                                   int64_t uploadedSize, int64_t speed, int64_t exSpeed,
                                   int64_t gainSpeed, int flowState) {
  Entry copy;
  std::string fileID;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Entry* e = byTaskLocked(taskID, &fileID);
    if (e == nullptr || e->phase != Phase::uploading) return;
    // A size of 0 or less keeps the one already known.
    if (fileSize > 0) e->fileSize = fileSize;
    e->uploadedSize = uploadedSize;
    e->speed = speed;
    e->exSpeed = exSpeed;
    e->gainSpeed = gainSpeed;
    e->flowState = flowState;
    ++e->progressEvents;
    ++generation_;
    copy = *e;
  }
  publish(fileID, copy, "progress");
}

void xpTransferBoard::taskFinished(const std::string& taskID, int code,
                                   const std::string& message,
                                   const xpupload_task_details* details) {
  Entry copy;
  std::string fileID;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Entry* e = byTaskLocked(taskID, &fileID);
    if (e == nullptr || e->phase != Phase::uploading) return;  // only the first final callback
    e->phase = Phase::finished;
    e->resultCode = code;
    e->resultMessage = message;
    e->serverMessage = details != nullptr ? details->server_message : "";
    e->transportError = details != nullptr ? details->transport_error : "";
    e->tlsCheck = details != nullptr ? details->tls_check : XPUPLOAD_TLS_NONE;
    if (code == 0) e->uploadedSize = e->fileSize;
    ++generation_;
    copy = *e;
  }
  publish(fileID, copy, "finish");
}

void xpTransferBoard::taskStopped(const std::string& taskID) {
  Entry copy;
  std::string fileID;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Entry* e = byTaskLocked(taskID, &fileID);
    if (e == nullptr || e->phase != Phase::uploading) return;
    e->phase = Phase::stopped;
    ++generation_;
    copy = *e;
  }
  publish(fileID, copy, "stop");
}

xpTransferBoard::Entry xpTransferBoard::snapshot(const std::string& fileID) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(fileID);
  return it == files_.end() ? Entry() : it->second;
}

xpTransferBoard::Entry xpTransferBoard::waitForChange(const std::string& fileID,
                                                      std::chrono::milliseconds timeout,
                                                      uint64_t* generation) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once if the board has moved since the caller's last look: with 7 passed in and 9
  // here there is no wait. The counter is shared, so a change to another file ends the wait too.
  changed_.wait_for(lock, timeout, [&] { return generation_ != *generation; });
  *generation = generation_;
  auto it = files_.find(fileID);
  return it == files_.end() ? Entry() : it->second;
}

void xpTransferBoard::noteFileError(const std::string& fileID, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Kept apart from the entries, so beginHash() does not clear it.
  fileErrors_[fileID] = error;
}

int xpTransferBoard::fileError(const std::string& fileID) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = fileErrors_.find(fileID);
  return it == fileErrors_.end() ? 0 : it->second;
}

int xpTransferBoard::unfinishedUploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& file : files_) {
    if (file.second.phase == Phase::uploading) ++n;
  }
  return n;
}

void xpTransferBoard::waitForAnyChange(std::chrono::milliseconds timeout,
                                       uint64_t* generation) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return generation_ != *generation; });
  *generation = generation_;
}

void xpTransferBoard::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
  }
  changed_.notify_all();
}
