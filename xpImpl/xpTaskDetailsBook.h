// xpTaskDetailsBook: the notes the transport and the packets take, per task ID, of what a
// failure looked like from where they stand (libcurl's error text, the server's refusal
// text), until the task ends and takes the ones that explain its final code. A note for a
// task that is not open (one that has ended, or a report request) is dropped, so the book
// holds nothing for tasks that are gone.
//
// Process-wide and never destroyed: the session's loop may note after the process began to
// exit. Any thread; the lock is a leaf.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/xpMutex.h"
#include "xpImpl/xpTaskDetails.h"

class xpTaskDetailsBook {
 public:
  static xpTaskDetailsBook& shared();

  // The task's life: open when it is built, close when it is destroyed.
  void open(const std::string& taskID) EXCLUDES(lock_);
  void close(const std::string& taskID) EXCLUDES(lock_);

  // A request of the task failed in transport with code (100000 + libcurl's result).
  void noteTransport(const std::string& taskID, int32_t code, const std::string& errorText,
                     xpTlsCheck check) EXCLUDES(lock_);
  // An answer of the task refused it with retcode and the server's text.
  void noteRefusal(const std::string& taskID, int32_t retcode, const std::string& text)
      EXCLUDES(lock_);

  // The notes that explain code, the task's final code: the last transport failure with
  // that code, the last refusal with that retcode. The task stays open; its notes are gone.
  xpTaskDetails take(const std::string& taskID, int32_t code) EXCLUDES(lock_);

 private:
  struct Notes {
    int32_t transportCode = 0;
    std::string transportError;
    xpTlsCheck tlsCheck = xpTlsCheck::none;
    int32_t refusalCode = 0;
    std::string refusalText;
  };

  xpMutex lock_;
  std::map<std::string, Notes> notes_ GUARDED_BY(lock_);  // by task ID, open tasks only
};
