// xpPutReport: the lines a `put` run prints about its results: one per finished file, the
// summary (files, bytes, time, throughput and each failed file with its cause), as text or as
// JSON events. As text, a failed file's line goes to stderr; results and the summary go to
// stdout (JSON lines all go to stdout). Quiet runs print only failures and the summary.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xpFileResult.h"

class xpConsole;

class xpPutReport {
 public:
  xpPutReport(xpConsole& console, bool json, bool quiet);

  void fileDone(const xpFileResult& r);
  // A try of r's file failed (r holds its code and cause) and the next starts in waitMs.
  void retrying(const xpFileResult& r, int64_t waitMs);
  // The machine's network changed while uploads ran: their connections were reset.
  void networkChanged();
  // A file found inside a folder and left out: an empty one is warned of (the user may not
  // expect it), one the --include/--exclude rules left out only counted; the summary names
  // both counts.
  void skippedEmpty(const std::string& path);
  void excluded() { ++excluded_; }
  // No route to the server (named as given): the files wait for the network; and its return.
  void networkWaiting(const std::string& server);
  void networkBack();
  // total: files listed (usable or not); linksSkipped: links not followed in walked folders;
  // the bytes count every file's sent bytes, a stopped or failed file's part included;
  // rateLimit: the --limit-rate cap in bytes per second, 0 for none.
  void summary(const std::vector<xpFileResult>& results, size_t total, int linksSkipped,
               int64_t elapsedMs, bool interrupted, uint64_t rateLimit);

  // "code C NAME: message" for a result line: the code's public name when it has one, and
  // the library's message only when it says more than the cause (not its fallback text, not
  // its text for a transport failure, not a text the cause already holds).
  static std::string codeText(const xpFileResult& r);
  // The cause followed by the code text in brackets (only the cause for a file refused while
  // listing, which never reached the library).
  static std::string causeWithCode(const xpFileResult& r);

 private:
  xpConsole& console_;
  const bool json_;
  const bool quiet_;
  int skippedEmpty_ = 0;
  int excluded_ = 0;
};
