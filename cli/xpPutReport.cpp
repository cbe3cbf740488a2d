/*
 * Turns the events and results of a put run into printed lines and hands each one to the console,
 * as wording from xpToolText or as one JSON object per line. The account of a failure is built by
 * causeWithCode, which calls codeText, so the failed-file line, the retry warning and the
 * summary's list of failures read alike. Skipped and excluded files are counted in the object as
 * they are reported, while summary works out its other tallies from the results it is given. It
 * therefore has to be called after the last skippedEmpty or excluded.
 */
#include "xpPutReport.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "xpConsole.h"
#include "xpJsonText.h"
#include "xpTextFormat.h"
#include "xpToolText.h"
#include "xpuploadErrors.h"

namespace {

// Dividing by 1000.0 keeps the fraction: 1530 ms gives "1.53". The buffer holds the longest
// int64_t value in this form, about 20 characters.
std::string seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ms / 1000.0);
  return xpToolText::say(xpText::seconds, {text});
}

// Multiplies before dividing so that short times keep their precision: 1500 bytes in 400 ms give
// 1500000 / 400 = 3750, where dividing first would give 3000. A time of 0 ms yields 0 instead of a
// division by zero.
int64_t rate(int64_t bytes, int64_t ms) { return ms > 0 ? bytes * 1000 / ms : 0; }

// " after 3 tries", for a file that took more than one.
std::string triesText(int tries) {
  return tries > 1 ? xpToolText::say(xpText::resultTries, {std::to_string(tries)}) : std::string();
}

// The public name of a code in a result line (xpuploadErrors.h), empty for a code that has
// none there: a server's "retcode", a file function's error number.
std::string codeName(int code) {
  // The lookup can return null, and building a std::string from null is undefined, so the pointer
  // is tested first.
  const char* name = xpupload_code_name(code, XPUPLOAD_ORIGIN_TOOL);
  return name != nullptr ? name : std::string();
}

// The library's text for a code without one of its own: it would contradict the cause.
bool isFallbackMessage(const std::string& message) {
  // Compares the whole text, so a longer message that merely contains one of these phrases is
  // still shown.
  return message == "server is busy" || message == "服务繁忙";
}

}  // namespace

xpPutReport::xpPutReport(xpConsole& console, bool json, bool quiet)
    : console_(console), json_(json), quiet_(quiet) {}

// The message counts as repeated only when the cause holds it letter for letter: beside the cause
// "refused: quota full", the message "quota full" is dropped but "Quota full" is kept.
std::string xpPutReport::codeText(const xpFileResult& r) {
  std::string code = std::to_string(r.code);
  const std::string name = codeName(r.code);
  if (!name.empty()) code += " " + name;
  // A transport failure's cause comes from the same code and libcurl's own account, so the
  // library's text for it only repeats it less exactly; a message the cause already holds (a
  // server's refusal text, what changed in a file) would say it twice.
  const bool adds = !r.message.empty() && !isFallbackMessage(r.message) &&
                    r.cause.find(r.message) == std::string::npos &&
                    !xpupload_is_transport_error(r.code);
  return adds ? xpToolText::say(xpText::resultCodeMessage, {code, r.message})
              : xpToolText::say(xpText::resultCode, {code});
}

std::string xpPutReport::causeWithCode(const xpFileResult& r) {
  if (r.code == xpFileResult::kCodeNotUsable) return r.cause;  // nothing was sent
  return xpToolText::say(xpText::resultWithCode, {r.cause, codeText(r)});
}

void xpPutReport::fileDone(const xpFileResult& r) {
  const std::string& name = r.file;  // as listed: two files of a tree may share a name
  if (json_) {
    // Quiet JSON drops only results that are ok(), whereas the text branch below also hides a
    // stopped file when quiet.
    if (quiet_ && r.ok()) return;
    nlohmann::json j = {{"event", "result"}, {"code", r.code},
                        {"message", xpJsonText::text(r.message)},
                        {"cause", xpJsonText::text(r.cause)}, {"fileSize", r.size},
                        {"elapsedMs", r.elapsedMs}, {"sha1", r.sha1}, {"tries", r.tries}};
    xpJsonText::putName(j, "file", r.file);
    const std::string publicName = codeName(r.code);
    if (!publicName.empty()) j["codeName"] = publicName;
    // Three states: a negative value leaves the key out, 0 writes false and 1 writes true, so a
    // missing key does not mean a failed check.
    if (r.verified >= 0) j["verified"] = r.verified == 1;
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  // A stopped file is the user's doing, not a failure: it stays with the results.
  if (r.stopped()) {
    if (!quiet_) console_.printOut(xpToolText::say(xpText::resultStopped, {name, r.message}));
    return;
  }
  if (!r.ok()) {
    console_.printErr(xpToolText::say(xpText::resultFailed, {name, causeWithCode(r)}) +
                      triesText(r.tries));
    return;
  }
  if (quiet_) return;
  // A file of 3000000 bytes done in 1500 ms shows 1.50 seconds and 3000000 * 1000 / 1500 = 2000000
  // bytes per second.
  console_.printOut(xpToolText::say(
                        xpText::resultUploaded, {name, xpTextFormat::bytes(r.size), seconds(r.elapsedMs),
                                                 xpTextFormat::speed(rate(r.size, r.elapsedMs))}) +
                    triesText(r.tries));
  if (r.verified == 1) console_.printOut(xpToolText::say(xpText::resultVerified, {name, r.sha1}));
}

// JSON carries the wait as raw milliseconds, the text as seconds: 5000 reads 5.00 there.
void xpPutReport::retrying(const xpFileResult& r, int64_t waitMs) {
  if (quiet_) return;
  if (json_) {
    nlohmann::json j = {{"event", "retry"}, {"code", r.code},
                        {"cause", xpJsonText::text(r.cause)}, {"try", r.tries},
                        {"waitMs", waitMs}};
    xpJsonText::putName(j, "file", r.file);
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  // A warning, not a result: the file is not given up on.
  console_.printErr(xpToolText::say(xpText::retryWaiting, {r.file, std::to_string(r.tries),
                                                           causeWithCode(r), seconds(waitMs)}));
}

void xpPutReport::networkChanged() {
  if (quiet_) return;
  if (json_) {
    // Both pairs of braces matter: the inner pair is a key with its value, and with one pair
    // nlohmann would build an array of two strings.
    console_.printOut(xpJsonText::dump(nlohmann::json{{"event", "network-change"}}));
    return;
  }
  console_.printErr(xpToolText::say(xpText::networkChanged));
}

void xpPutReport::skippedEmpty(const std::string& path) {
  // Counted before the quiet test, so the summary of a quiet run still has the number.
  ++skippedEmpty_;
  if (quiet_) return;
  if (json_) {
    // The reason is a fixed word that programs can compare; the cause is wording meant for people.
    nlohmann::json j = {{"event", "skipped"}, {"reason", "empty"},
                        {"cause", xpToolText::say(xpText::causeEmptyFile)}};
    xpJsonText::putName(j, "file", path);
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  console_.printErr(xpToolText::say(xpText::warnSkippedEmpty, {path}));
}

void xpPutReport::networkWaiting(const std::string& server) {
  if (json_) {
    nlohmann::json j = {{"event", "network-wait"}};
    xpJsonText::putName(j, "server", server);
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  // Said even when quiet: the run seems to hang otherwise.
  console_.printErr(
      xpToolText::say(xpText::networkWaiting, {xpTextFormat::printable(server)}));
}

// Unlike networkWaiting this respects quiet, so a quiet run prints the start of a wait but not its
// end.
void xpPutReport::networkBack() {
  if (quiet_) return;
  if (json_) {
    console_.printOut(xpJsonText::dump(nlohmann::json{{"event", "network-back"}}));
    return;
  }
  console_.printErr(xpToolText::say(xpText::networkBack));
}

// Sorts each result into one of three groups. A file of 100 bytes that is ok on its second try,
// one that failed after sending 40 and one never begun give ok 1, failed 1, notStarted 1, retried
// 1 and 140 bytes.
void xpPutReport::summary(const std::vector<xpFileResult>& results, size_t total,
                          int linksSkipped, int64_t elapsedMs, bool interrupted,
                          uint64_t rateLimit) {
  int ok = 0, failed = 0, notStarted = 0, retried = 0;
  int64_t bytes = 0;
  for (const xpFileResult& r : results) {
    // An unattempted file belongs here only while its code is 0; with another code it goes on to
    // the tests below.
    if (!r.attempted && r.code == 0) {
      ++notStarted;
    } else if (r.ok()) {
      ++ok;
      bytes += r.size;
      // Counts only files that ended well; the tries of a failed one appear in its own failure
      // entry.
      if (r.tries > 1) ++retried;
    } else {
      ++failed;
      bytes += r.sentBytes;  // an interrupted run still says how much went out
    }
  }
  if (json_) {
    nlohmann::json failures = nlohmann::json::array();
    for (const xpFileResult& r : results) {
      // This list can be shorter than the failed count, because a failed file that was never
      // attempted is counted above but not listed.
      if (r.attempted && !r.ok()) {
        nlohmann::json failure = {{"code", r.code}, {"cause", xpJsonText::text(r.cause)},
                                   {"tries", r.tries}};
        xpJsonText::putName(failure, "file", r.file);
        failures.push_back(std::move(failure));
      }
    }
    // The rate uses the run's elapsed time, not the sum of the files' times: two files of 1000000
    // bytes sent side by side in 1000 ms give 2000000 bytes per second.
    const nlohmann::json j = {{"event", "summary"}, {"files", total}, {"ok", ok},
                              {"failed", failed}, {"notStarted", notStarted},
                              {"retried", retried},
                              {"linksSkipped", linksSkipped}, {"emptySkipped", skippedEmpty_},
                              {"excluded", excluded_}, {"bytes", bytes},
                              {"elapsedMs", elapsedMs}, {"bytesPerSecond", rate(bytes, elapsedMs)},
                              {"failures", failures}, {"interrupted", interrupted},
                              {"rateLimit", rateLimit}};
    console_.printOut(xpJsonText::dump(j));
    return;
  }
  std::string line = xpToolText::say(xpText::summaryHead, {std::to_string(total),
                                                            std::to_string(ok),
                                                            std::to_string(failed)});
  // The text names these counts only when they are above zero, while the JSON summary has every
  // key even at 0.
  if (retried > 0) line += xpToolText::say(xpText::summaryRetried, {std::to_string(retried)});
  if (notStarted > 0) {
    line += xpToolText::say(xpText::summaryNotStarted, {std::to_string(notStarted)});
  }
  if (linksSkipped > 0) {
    line += xpToolText::say(xpText::summaryLinksSkipped, {std::to_string(linksSkipped)});
  }
  if (skippedEmpty_ > 0) {
    line += xpToolText::say(xpText::summarySkippedEmpty, {std::to_string(skippedEmpty_)});
  }
  if (excluded_ > 0) line += xpToolText::say(xpText::summaryExcluded, {std::to_string(excluded_)});
  if (interrupted) line += xpToolText::say(xpText::summaryInterrupted);
  line += xpToolText::say(xpText::summaryTotals,
                          {xpTextFormat::bytes(bytes), seconds(elapsedMs),
                           xpTextFormat::speed(rate(bytes, elapsedMs))});
  if (rateLimit > 0) {
    line += xpToolText::say(xpText::summaryRateLimit,
                            {xpTextFormat::speed(static_cast<int64_t>(rateLimit))});
  }
  console_.printOut(line);
  // Same filter as the JSON failures array; change both together or the two forms will disagree.
  for (const xpFileResult& r : results) {
    if (!r.attempted || r.ok()) continue;
    console_.printOut(xpToolText::say(xpText::summaryFailure, {r.file, causeWithCode(r)}) +
                      triesText(r.tries));
  }
}
