// xpToolCodes: the tool's own result codes, for failures of a `put` run the library does not
// report. They appear only in the tool's result lines and reports: never sent to a server,
// never produced by the library, so they live here and not in the library's header. Their
// values and names are part of the tool's output and never change.
#pragma once

#include <cstdint>

struct xpToolCodes {
  static constexpr int32_t kHashFailed = -1001;   // the file could not be hashed
  static constexpr int32_t kStalled = -1002;      // no progress for the stall time; stopped
  static constexpr int32_t kStopped = -1003;      // stopped by the user (Ctrl-C)
  static constexpr int32_t kNotVerified = -1004;  // uploaded, but the stored copy differs
  static constexpr int32_t kNotUsable = -1005;    // refused while listing (empty, unreadable)
  static constexpr int32_t kFileChanged = -1006;  // changed during its upload: not uploaded
  static constexpr int32_t kNoKey = -1007;        // --key-command gave no key for the file

  // The stable name of one of these codes ("XPUPLOAD_TOOL_NO_KEY"), nullptr for any other.
  static const char* name(int32_t code) {
    switch (code) {
      case kHashFailed: return "XPUPLOAD_TOOL_HASH_FAILED";
      case kStalled: return "XPUPLOAD_TOOL_STALLED";
      case kStopped: return "XPUPLOAD_TOOL_STOPPED";
      case kNotVerified: return "XPUPLOAD_TOOL_NOT_VERIFIED";
      case kNotUsable: return "XPUPLOAD_TOOL_NOT_USABLE";
      case kFileChanged: return "XPUPLOAD_TOOL_FILE_CHANGED";
      case kNoKey: return "XPUPLOAD_TOOL_NO_KEY";
      default: return nullptr;
    }
  }
};
