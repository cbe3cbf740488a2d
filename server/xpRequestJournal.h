// xpRequestJournal: what the reference server saw, for tests and tools to read back: every
// request in arrival order, the data packets per offset, the path each file's latest control
// packet used, the most requests of one kind the server handled at once, and the report bodies (also appended, one JSON line each, to a file).
//
// Thread safety: every member may be called from any thread; one leaf lock guards all of it,
// held only to read or change the records (and to append one line to the reports file).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/xpReferenceServer.h"

class xpRequestJournal {
 public:
  using Command = xpReferenceServer::Command;
  using RequestRecord = xpReferenceServer::RequestRecord;

  void record(Command kind, const std::string& path, int64_t offset, int retcode,
              const std::string& reqid = std::string());
  // A request of `kind` is being handled, from its headers until its answer is made.
  void began(Command kind);
  void ended(Command kind);
  // Remembers the path of a control packet for the file with this raw digest.
  void notePath(const std::string& digest, const std::string& path);
  // Keeps a report body and appends it to `reportsFile` as one line: compact JSON when the
  // body parses, else the text as a JSON string. Wakes waitForReports.
  void addReport(const std::string& body, const std::string& reportsFile);

  std::vector<RequestRecord> requestLog() const;
  std::map<int64_t, int> dataPacketsPerOffset() const;
  std::string pathUsedFor(const std::string& digest) const;  // raw digest; "" if none
  std::vector<std::string> reportBodies() const;
  int peakInFlight(Command kind) const;
  bool waitForReports(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;  // guards every member below
  mutable std::condition_variable reportCv_;
  std::vector<RequestRecord> log_;
  std::map<int64_t, int> dataPerOffset_;
  std::map<std::string, std::string> pathByDigest_;
  std::vector<std::string> reportBodies_;
  std::map<Command, int> inFlight_;
  std::map<Command, int> peakInFlight_;
};
