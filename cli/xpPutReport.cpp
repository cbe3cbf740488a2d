#include "xpPutReport.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "xpConsole.h"
#include "xpJsonText.h"
#include "xpTextFormat.h"

namespace {

std::string seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
  return text;
}

int64_t rate(int64_t bytes, int64_t ms) { return ms > 0 ? bytes * 1000 / ms : 0; }

std::string triesText(int tries) { return " after " + std::to_string(tries) + " tries"; }

}  // namespace

xpPutReport::xpPutReport(xpConsole& console, bool json, bool chinese)
    : console_(console), json_(json), chinese_(chinese) {}

std::string xpPutReport::codeText(const xpFileResult& r) {
  std::string text = "code " + std::to_string(r.code);
  if (!r.message.empty()) text += ": " + r.message;
  return text;
}

void xpPutReport::fileDone(const xpFileResult& r) {
  const std::string& name = r.file;  // as listed: two files of a tree may share a name
  if (json_) {
    nlohmann::json j = {{"event", "result"}, {"code", r.code},
                        {"message", xpJsonText::text(r.message)},
                        {"cause", xpJsonText::text(r.cause)}, {"fileSize", r.size},
                        {"elapsedMs", r.elapsedMs}, {"sha1", r.sha1}, {"tries", r.tries}};
    xpJsonText::putName(j, "file", r.file);
    if (r.verified >= 0) j["verified"] = r.verified == 1;
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  if (r.stopped()) {
    console_.printOut(name + ": " + (chinese_ ? "已停止" : "stopped") + " (" + r.message + ")");
    return;
  }
  if (!r.ok()) {
    std::string line = name + ": FAILED: " + r.cause;
    if (r.code != xpFileResult::kCodeNotUsable) line += " (" + codeText(r) + ")";
    if (r.tries > 1) line += triesText(r.tries);
    console_.printOut(line);
    return;
  }
  console_.printOut(name + ": uploaded " + xpTextFormat::bytes(r.size) + " in " +
                    seconds(r.elapsedMs) + " (" + xpTextFormat::speed(rate(r.size, r.elapsedMs)) +
                    ")" + (r.tries > 1 ? triesText(r.tries) : std::string()));
  if (r.verified == 1) {
    console_.printOut(name + ": verified: the server's stored copy has SHA-1 " + r.sha1 +
                      ", the source's");
  }
}

void xpPutReport::retrying(const xpFileResult& r, int64_t waitMs) {
  if (json_) {
    console_.printOut(nlohmann::json{{"event", "retry"}, {"file", r.file}, {"code", r.code},
                                     {"cause", r.cause}, {"try", r.tries}, {"waitMs", waitMs}}
                          .dump());
    return;
  }
  console_.printOut(r.file + ": try " + std::to_string(r.tries) + " failed: " + r.cause + " (" +
                    codeText(r) + "); trying again in " + seconds(waitMs) +
                    ", from where the server stands");
}

void xpPutReport::networkChanged() {
  if (json_) {
    console_.printOut(nlohmann::json{{"event", "network-change"}}.dump());
    return;
  }
  console_.printOut("the network changed: connections reset, packets in flight are sent again");
}

void xpPutReport::summary(const std::vector<xpFileResult>& results, size_t total,
                          int linksSkipped, int64_t elapsedMs, bool interrupted,
                          uint64_t rateLimit) {
  int ok = 0, failed = 0, notStarted = 0, retried = 0;
  int64_t bytes = 0;
  for (const xpFileResult& r : results) {
    if (!r.attempted && r.code == 0) {
      ++notStarted;
    } else if (r.ok()) {
      ++ok;
      bytes += r.size;
      if (r.tries > 1) ++retried;
    } else {
      ++failed;
    }
  }
  if (json_) {
    nlohmann::json failures = nlohmann::json::array();
    for (const xpFileResult& r : results) {
      if (r.attempted && !r.ok()) {
        nlohmann::json failure = {{"code", r.code}, {"cause", xpJsonText::text(r.cause)},
                                   {"tries", r.tries}};
        xpJsonText::putName(failure, "file", r.file);
        failures.push_back(std::move(failure));
      }
    }
    const nlohmann::json j = {{"event", "summary"}, {"files", total}, {"ok", ok},
                              {"failed", failed}, {"notStarted", notStarted},
                              {"retried", retried},
                              {"linksSkipped", linksSkipped}, {"bytes", bytes},
                              {"elapsedMs", elapsedMs}, {"bytesPerSecond", rate(bytes, elapsedMs)},
                              {"failures", failures}, {"interrupted", interrupted},
                              {"rateLimit", rateLimit}};
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  std::string line = "summary: " + std::to_string(total) + " file(s), " + std::to_string(ok) +
                     " uploaded, " + std::to_string(failed) + " failed";
  if (retried > 0) line += ", " + std::to_string(retried) + " uploaded after more than one try";
  if (notStarted > 0) line += ", " + std::to_string(notStarted) + " not started";
  if (linksSkipped > 0) {
    line += ", " + std::to_string(linksSkipped) + " symbolic link(s) skipped (--follow)";
  }
  if (interrupted) line += " (interrupted)";
  line += "; " + xpTextFormat::bytes(bytes) + " in " + seconds(elapsedMs) + " (" +
          xpTextFormat::speed(rate(bytes, elapsedMs)) + ")";
  if (rateLimit > 0) {
    line += ", rate limit " + xpTextFormat::speed(static_cast<int64_t>(rateLimit));
  }
  console_.printOut(line);
  for (const xpFileResult& r : results) {
    if (!r.attempted || r.ok()) continue;
    std::string cause = "  " + r.file + ": " + r.cause;
    if (r.code != xpFileResult::kCodeNotUsable) cause += " (" + codeText(r) + ")";
    if (r.tries > 1) cause += triesText(r.tries);
    console_.printOut(cause);
  }
}
