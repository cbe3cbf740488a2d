#include "xpImpl/xpReportSender.h"

#include <utility>

#include "common/xpLog.h"
#include "common/xpMutexLock.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"
#include "transport/mcpwTypes.h"

static const char* const kLogUnit = "..\\xpImpl\\xpReportData.cpp";

namespace {

// Reports are small; a stalled endpoint must not hold a connection for long.
constexpr uint32_t kReportTimeoutSeconds = 2;
// One connection per kind: records of a kind go out one after another.
constexpr int kReportConnections = 1;

}  // namespace

// Allocated once and never freed, so the detector and session threads may still report while
// the process exits.
xpReportSender& xpReportSender::taskRecords() {
  static xpReportSender* const sender = new xpReportSender();
  return *sender;
}

xpReportSender& xpReportSender::hostRecords() {
  static xpReportSender* const sender = new xpReportSender();
  return *sender;
}

xpReportSender& xpReportSender::batchRecords() {
  static xpReportSender* const sender = new xpReportSender();
  return *sender;
}

void xpReportSender::send(const std::string& reportHost, const std::string& text) {
  const std::string url = "http://" + reportHost + "/lumora?op=all";
  // An empty Expect keeps libcurl from waiting for a 100-continue the endpoint never sends.
  const mcpw::HeaderMap headers{{"Expect", ""}, {"Content-Type", "text/plain"}};

  std::shared_ptr<mcpw::Session> session;
  {
    xpMutexLock lock(sessionLock_);
    // Checked again under the lock: a record that raced with stop() must not bring a session
    // back after fini.
    if (stopped_.load(std::memory_order_relaxed)) return;
    if (!session_) session_ = std::make_shared<mcpw::Session>(kReportConnections);
    session = session_;
  }
  // Built outside the lock: while the process exits, building a request may park this
  // thread at the transport's exit gate for good, and stop() (a host's fini at exit) must
  // still get the lock. A request posted right after stop() runs on the session it holds.
  // The report constructor takes no proxy: reports always go direct.
  auto request = std::make_shared<mcpw::Request>(
      session, kReportTimeoutSeconds, url, headers, text,
      [](int code) { XPLOG_INFO("report data: r.status_code = %d", code); });
  request->postData();
}

void xpReportSender::restart() {
  xpMutexLock lock(sessionLock_);
  stopped_.store(false, std::memory_order_release);
}

void xpReportSender::stop() {
  std::shared_ptr<mcpw::Session> released;
  {
    xpMutexLock lock(sessionLock_);
    stopped_.store(true, std::memory_order_release);
    released = std::move(session_);
  }
  // Dropped outside the lock: destroying an idle session joins its loop thread.
}
