// xpFileResult: how one file of a `put` run ended, for its result line and the summary.
#pragma once

#include <cstdint>
#include <string>

#include "xpToolCodes.h"

struct xpFileResult {
  // The tool's own codes for failures the library does not report (never sent to a server).
  static constexpr int kCodeHashFailed = xpToolCodes::kHashFailed;
  static constexpr int kCodeStalled = xpToolCodes::kStalled;
  static constexpr int kCodeStopped = xpToolCodes::kStopped;
  static constexpr int kCodeNotVerified = xpToolCodes::kNotVerified;
  static constexpr int kCodeNotUsable = xpToolCodes::kNotUsable;  // refused while listing
  static constexpr int kCodeChanged = xpToolCodes::kFileChanged;  // changed while uploaded
  static constexpr int kCodeNoKey = xpToolCodes::kNoKey;          // no key from --key-command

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
