/*
 * Keeps an in-memory record of the traffic for later queries, with one mutex over the log, the
 * counters and the report list. Queries return copies, so a caller's result does not change as
 * requests go on arriving. A new report also wakes the callers waiting for it.
 */
#include "server/xpRequestJournal.h"

#include <fstream>

#include "common/xpJson.h"

void xpRequestJournal::record(Command kind, const std::string& path, int64_t offset, int retcode,
                              const std::string& reqid) {
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(RequestRecord{kind, path, offset, retcode, reqid});
  // A data packet without a readable offset (-1) is logged but not counted here. Packets at 0,
  // 524288 and 524288 again give counts of 1 and 2.
  if (kind == Command::Data && offset >= 0) dataPerOffset_[offset]++;
}

void xpRequestJournal::notePath(const std::string& digest, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  pathByDigest_[digest] = path;
}

void xpRequestJournal::addReport(const std::string& body, const std::string& reportsFile) {
  std::string err;
  xpJson parsed = xpJson::parse(body, &err);
  // A body that does not parse is wrapped as a JSON value, while reportBodies_ keeps the text as
  // received.
  const std::string line = err.empty() ? parsed.dump() : xpJson(body).dump();
  {
    std::lock_guard<std::mutex> lock(mu_);
    reportBodies_.push_back(body);
    // Written under the lock, so the file has the same order as reportBodies_.
    std::ofstream(reportsFile, std::ios::app) << line << '\n';
    log_.push_back(RequestRecord{Command::Report, xpReferenceServer::kReportPath, -1, 0, ""});
  }
  reportCv_.notify_all();
}

std::vector<xpRequestJournal::RequestRecord> xpRequestJournal::requestLog() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::map<int64_t, int> xpRequestJournal::dataPacketsPerOffset() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dataPerOffset_;
}

std::string xpRequestJournal::pathUsedFor(const std::string& digest) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pathByDigest_.find(digest);
  return it == pathByDigest_.end() ? std::string() : it->second;
}

std::vector<std::string> xpRequestJournal::reportBodies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reportBodies_;
}

bool xpRequestJournal::waitForReports(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before waiting and after each wake-up, so reports that came earlier
  // count too.
  return reportCv_.wait_for(lock, timeout, [&] { return reportBodies_.size() >= count; });
}

// Pair each call with ended(). Two overlapping requests raise the peak to 2, and it stays there
// after both end.
void xpRequestJournal::began(Command kind) {
  std::lock_guard<std::mutex> lock(mu_);
  const int now = ++inFlight_[kind];
  int& peak = peakInFlight_[kind];
  if (now > peak) peak = now;
}

void xpRequestJournal::ended(Command kind) {
  std::lock_guard<std::mutex> lock(mu_);
  --inFlight_[kind];
}

int xpRequestJournal::peakInFlight(Command kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = peakInFlight_.find(kind);
  return it == peakInFlight_.end() ? 0 : it->second;
}
