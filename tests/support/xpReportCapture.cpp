/*
 * Connects a reference server, the process-wide core and a logging delegate so tests can see which
 * reports leave and what gets logged. start has to succeed before the report host or the record
 * queries are used, as they dereference the server it creates. Record queries go to xpReportBody,
 * log queries to the delegate's lines.
 */
#include "support/xpReportCapture.h"

#include <vector>

#include "support/xpReportBody.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

xpReportCapture::xpReportCapture() : delegate_(std::make_shared<TestDelegate>()) {
  delegate_->setIsp(kIsp);
}

xpReportCapture::~xpReportCapture() { stop(); }

xpBatchReporter& xpReportCapture::batch() {
  // Allocated once and never deleted, so code still running during static destruction can use it.
  static xpBatchReporter* const list = new xpBatchReporter();
  return *list;
}

xpCoreViews xpReportCapture::views() {
  xpCoreViews views = xpRESTfulSDKPrv::sharedInstance()->views();
  // Aliasing an empty owner gives a pointer to the list that owns nothing, so dropping the last
  // view never deletes it.
  views.batch = std::shared_ptr<xpBatchReporter>(std::shared_ptr<void>(), &batch());
  return views;
}

bool xpReportCapture::start(std::string* error) {
  xpReferenceServer::Options options;
  server_ = std::make_unique<xpReferenceServer>(options);
  // A failed start returns before the core is touched.
  if (!server_->start(error)) return false;
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  core->init(std::string(), kTerminal, kPlatformName, kAppVersion, "qua", false, 1, delegate_);
  core->setNetType(RESTful::NET_ETHERNET);
  // Must follow the server's start, because the host text contains the port the server reports.
  core->setReportHost(reportHost());
  return true;
}

void xpReportCapture::stop() {
  if (server_) server_->stop();
}

std::string xpReportCapture::reportHost() const {
  return "127.0.0.1:" + std::to_string(server_->reportPort());
}

std::string xpReportCapture::waitForRecordOf(const std::string& uinText,
                                             std::chrono::milliseconds timeout) const {
  return xpReportBody::waitForRecordOf(*server_, uinText, timeout);
}

size_t xpReportCapture::recordsOf(const std::string& uinText) const {
  return xpReportBody::recordsOf(*server_, uinText);
}

size_t xpReportCapture::logMark() const { return delegate_->logs().size(); }

std::vector<std::string> xpReportCapture::logsStartingWith(const std::string& prefix,
                                                           size_t since) const {
  std::vector<std::string> out;
  // Works on its own copy of the lines, so the loop is unaffected by lines logged meanwhile.
  const std::vector<TestDelegate::LogLine> lines = delegate_->logs();
  for (size_t i = since; i < lines.size(); ++i) {
    if (lines[i].text.compare(0, prefix.size(), prefix) == 0) out.push_back(lines[i].text);
  }
  return out;
}

std::string xpReportCapture::waitForLog(const std::string& prefix, size_t since,
                                        std::chrono::milliseconds timeout) const {
  std::string found;
  delegate_->waitUntil(
      [&] {
        // Filters the whole range again at each check and keeps the earliest match; found stays
        // empty if the wait runs out.
        const std::vector<std::string> lines = logsStartingWith(prefix, since);
        if (lines.empty()) return false;
        found = lines.front();
        return true;
      },
      timeout);
  return found;
}
