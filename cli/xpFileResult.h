// xpFileResult: how one file of a `put` run ended, for its result line and the summary.
#pragma once

#include <cstdint>
#include <string>

#include "xpuploadErrors.h"

struct xpFileResult {
  // The tool's own codes for failures the library does not report (never sent to a server).
  static constexpr int kCodeHashFailed = XPUPLOAD_TOOL_HASH_FAILED;
  static constexpr int kCodeStalled = XPUPLOAD_TOOL_STALLED;
  static constexpr int kCodeStopped = XPUPLOAD_TOOL_STOPPED;
  static constexpr int kCodeNotVerified = XPUPLOAD_TOOL_NOT_VERIFIED;
  static constexpr int kCodeNotUsable = XPUPLOAD_TOOL_NOT_USABLE;  // refused while listing
  static constexpr int kCodeChanged = XPUPLOAD_TOOL_FILE_CHANGED;  // changed while uploaded
  static constexpr int kCodeNoKey = XPUPLOAD_TOOL_NO_KEY;          // no key from --key-command

  std::string file;
  bool attempted = false;  // false: never started (interrupted before its turn)
  int code = 0;
  std::string message;     // the library's message, or the tool's own for its codes
  std::string cause;       // the cause in plain words; empty on success
  int64_t size = 0;
  int64_t sentBytes = 0;   // what the server holds of it at the end, as last reported
  int64_t elapsedMs = 0;
  std::string sha1;        // hex digest of the source, when known
  int verified = -1;       // embedded server: 1 the stored copy matches, 0 it does not
  int tries = 0;           // uploads begun for the file (xpRetryPolicy may add some)

  bool ok() const { return attempted && code == 0 && verified != 0; }
  bool stopped() const { return code == kCodeStopped; }
};
