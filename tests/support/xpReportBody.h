// xpReportBody: one report body as the reference server's report endpoint received it, split
// into its envelope, its record and the raw "t_file_sha" bytes. The digest is cut out before
// parsing because it travels as raw bytes, which no UTF-8 JSON reader accepts. Plain value.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "server/xpReferenceServer.h"

struct xpReportBody {
  nlohmann::ordered_json envelope;
  nlohmann::ordered_json record;  // data[0], or null
  bool hasSha = false;
  std::string rawSha;  // the string's bytes, JSON escapes decoded

  // Throws nlohmann's parse error if the rest of the text is not JSON.
  static xpReportBody parse(std::string text);

  // The first body the server received whose "t_uin" is uinText (and whose "t_action" is
  // action, unless it is negative), waiting for it up to timeout; "" if none came.
  static std::string waitForRecordOf(const xpReferenceServer& server, const std::string& uinText,
                                     std::chrono::milliseconds timeout, int action = -1);
  // Bodies received so far whose "t_uin" is uinText.
  static size_t recordsOf(const xpReferenceServer& server, const std::string& uinText);
};
