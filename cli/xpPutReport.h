// xpPutReport: the lines a `put` run prints about its results: one per finished file, the
// summary (files, bytes, time, throughput and each failed file with its cause), as text or as
// JSON events. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xpFileResult.h"

class xpConsole;

class xpPutReport {
 public:
  xpPutReport(xpConsole& console, bool json, bool chinese);

  void fileDone(const xpFileResult& r);
  // A try of r's file failed (r holds its code and cause) and the next starts in waitMs.
  void retrying(const xpFileResult& r, int64_t waitMs);
  // The machine's network changed while uploads ran: their connections were reset.
  void networkChanged();
  // total: files listed (usable or not); linksSkipped: links not followed in walked folders;
  // rateLimit: the --limit-rate cap in bytes per second, 0 for none.
  void summary(const std::vector<xpFileResult>& results, size_t total, int linksSkipped,
               int64_t elapsedMs, bool interrupted, uint64_t rateLimit);

  // "code C: message" or "code C" for a result line.
  static std::string codeText(const xpFileResult& r);

 private:
  xpConsole& console_;
  const bool json_;
  const bool chinese_;
};
