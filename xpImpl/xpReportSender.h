// xpReportSender: the sending path of one report kind (task, host or batch records). Each kind
// owns a stopped flag, an HTTP session with one connection, created on first use, and the
// mutex that guards the session's creation and release. The kinds never share a session.
//
// Sending is fire-and-forget: send() posts one request and returns; the completion only logs
// the transfer's result code. After stop() nothing more is posted until restart().
//
// Thread-safe. The transport's locks are taken inside this sender's lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/xpMutex.h"

namespace mcpw {
class Session;
}

class xpReportSender {
 public:
  // The three process-wide senders; never destroyed, so report threads may use them until
  // the process ends.
  static xpReportSender& taskRecords();
  static xpReportSender& hostRecords();
  static xpReportSender& batchRecords();

  xpReportSender(const xpReportSender&) = delete;
  xpReportSender& operator=(const xpReportSender&) = delete;

  // Read without the lock: a cheap early exit before a record is built.
  bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

  // Posts text as the body of one report request to the report endpoint at reportHost (host
  // or host:port). Dropped silently once the kind is stopped.
  void send(const std::string& reportHost, const std::string& text);

  // Marks the kind stopped and lets go of its session; requests already posted keep the
  // session alive until they end.
  void stop();
  // Lets records be sent again after stop(); the session is built on the next send.
  void restart();

 private:
  xpReportSender() = default;

  std::atomic<bool> stopped_{false};  // set under sessionLock_
  xpMutex sessionLock_;
  std::shared_ptr<mcpw::Session> session_ GUARDED_BY(sessionLock_);
};
