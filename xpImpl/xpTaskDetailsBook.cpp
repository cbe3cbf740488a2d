/*
 * Keeps the last transport failure and the last refusal of each open task, and gives out those
 * whose code equals the task's final code. open makes the entry that the note calls look for, take
 * empties it, and close removes it. One mutex guards the entries.
 */
#include "xpImpl/xpTaskDetailsBook.h"

#include "common/xpMutexLock.h"

xpTaskDetailsBook& xpTaskDetailsBook::shared() {
  static xpTaskDetailsBook* const book = new xpTaskDetailsBook();  // never destroyed
  return *book;
}

void xpTaskDetailsBook::open(const std::string& taskID) {
  xpMutexLock lock(lock_);
  // Inserts empty notes for a new ID; an ID already open keeps what it has.
  notes_[taskID];
}

void xpTaskDetailsBook::close(const std::string& taskID) {
  xpMutexLock lock(lock_);
  notes_.erase(taskID);
}

void xpTaskDetailsBook::noteTransport(const std::string& taskID, int32_t code,
                                      const std::string& errorText, xpTlsCheck check) {
  xpMutexLock lock(lock_);
  const auto it = notes_.find(taskID);
  if (it == notes_.end()) return;
  it->second.transportCode = code;
  it->second.transportError = errorText;
  it->second.tlsCheck = check;
}

void xpTaskDetailsBook::noteRefusal(const std::string& taskID, int32_t retcode,
                                    const std::string& text) {
  xpMutexLock lock(lock_);
  const auto it = notes_.find(taskID);
  if (it == notes_.end()) return;
  it->second.refusalCode = retcode;
  it->second.refusalText = text;
}

xpTaskDetails xpTaskDetailsBook::take(const std::string& taskID, int32_t code) {
  xpTaskDetails details;
  // The notes of a successful task stay in the book until close, as the reset below is not
  // reached.
  if (code == 0) return details;
  xpMutexLock lock(lock_);
  const auto it = notes_.find(taskID);
  if (it == notes_.end()) return details;
  Notes& notes = it->second;
  // A retried request that failed otherwise, or a refusal before a transport failure, does
  // not explain the end.
  if (notes.transportCode == code) {
    details.transportError = std::move(notes.transportError);
    details.tlsCheck = notes.tlsCheck;
  }
  // With transportCode 100028, refusalCode 0 and code 100028, only the transport fields are
  // filled.
  if (notes.refusalCode == code) details.serverMessage = std::move(notes.refusalText);
  // Also drops notes that did not match, and clears the strings moved from above.
  notes = Notes();
  return details;
}
