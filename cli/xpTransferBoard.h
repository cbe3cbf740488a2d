// xpTransferBoard: what the host tool knows about each file it hashes or uploads.
//
// The delegate's callbacks (serial queue 0 for tasks, queue 6 for background hashing) write
// here; the main thread reads snapshots and sleeps on the board until something changes.
// One mutex guards every entry; no library call is made while it is held, so the callbacks
// never wait on the library and the main thread never holds it across a library call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>


class xpTransferBoard {
 public:
  enum class Phase { waiting, hashing, hashed, uploading, finished, stopped };

  // One file's state, copied out whole by snapshot().
  struct Entry {
    Phase phase = Phase::waiting;
    std::string taskID;
    int64_t fileSize = 0;
    int64_t hashedOffset = 0;           // end of the last hashed block
    std::vector<std::string> shaList;   // from onCalcSHAFinish
    int hashCode = 0;
    int64_t uploadedSize = 0;
    int64_t speed = 0, exSpeed = 0, gainSpeed = 0;  // the library's figures, as reported
    int flowState = 0;
    int resultCode = 0;
    std::string resultMessage;
    // The library's details of the end (xpupload_current_task_details): the server's refusal
    // text, libcurl's error text, which certificate check failed (xpupload_tls_check).
    std::string serverMessage;
    std::string transportError;
    int tlsCheck = 0;
    uint64_t progressEvents = 0;  // onTaskProgress calls seen
  };

  // Observer for every event, called on the library's thread after the board is updated and
  // its lock released (the tool's JSON output uses it). Set before any work starts.
  using Observer = std::function<void(const std::string& fileID, const Entry& entry,
                                      const char* event)>;
  void setObserver(Observer observer);

  // Main thread: registration before the library is asked to work on the file.
  void beginHash(const std::string& fileID);
  void beginUpload(const std::string& fileID, const std::string& taskID, int64_t fileSize);

  // Delegate side.
  void hashProgress(const std::string& fileID, int64_t fileSize, int64_t offset);
  void hashFinished(const std::string& fileID, std::vector<std::string>& shaList, int code,
                    int64_t fileSize);
  void taskProgress(const std::string& taskID, int64_t fileSize, int64_t uploadedSize,
                    int64_t speed, int64_t exSpeed, int64_t gainSpeed, int flowState);
  // details: the library's for this end, or null when it gave none.
  void taskFinished(const std::string& taskID, int code, const std::string& message,
                    const struct xpupload_task_details* details);
  void taskStopped(const std::string& taskID);

  // The last error a file object met opening or reading fileID (0 for none), from any thread.
  void noteFileError(const std::string& fileID, int error);
  int fileError(const std::string& fileID) const;

  // Uploads begun whose final callback has not come yet.
  int unfinishedUploads() const;

  Entry snapshot(const std::string& fileID) const;
  // Waits until anything on the board changed since *generation (updated on return), or the
  // timeout passes, and returns the file's snapshot. The main loop redraws after each wake.
  Entry waitForChange(const std::string& fileID, std::chrono::milliseconds timeout,
                      uint64_t* generation) const;
  // The same without a file: the caller takes the snapshots it needs afterwards.
  void waitForAnyChange(std::chrono::milliseconds timeout, uint64_t* generation) const;
  // Any thread: ends the main loop's wait, for news that is not on the board (a key made).
  void wake();

 private:
  Entry* byTaskLocked(const std::string& taskID, std::string* fileID);
  void publish(const std::string& fileID, const Entry& entry, const char* event);

  mutable std::mutex mu_;                 // guards everything below
  mutable std::condition_variable changed_;
  std::map<std::string, Entry> files_;    // by file ID (the path given to the library)
  std::map<std::string, std::string> taskFiles_;  // task ID -> file ID
  std::map<std::string, int> fileErrors_;  // by file ID
  uint64_t generation_ = 0;               // bumped on every change
  Observer observer_;                     // set once before work starts
};
