/*
 * Counts incoming requests, picks the injected fault that each one meets and builds the answer for
 * it. A rule is measured against its kind's counter minus the value that counter had when the rule
 * was added, so ruleBase_ must stay index for index in step with faults_.rules. Matching copies
 * the rule and the settings out under mu_, which lets the caller wait and answer later without
 * that lock. Waits use a separate mutex and condition variable, and stop() ends them for good.
 */
#include "server/xpFaultPlan.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "server/xpServerText.h"

using FaultAction = xpReferenceServer::FaultAction;

// Initial rules get base 0 because the counters start at zero. faults_ is declared before
// ruleBase_, so its size is already known here.
xpFaultPlan::xpFaultPlan(FaultSettings initial)
    : faults_(std::move(initial)), ruleBase_(faults_.rules.size(), 0) {}

xpFaultPlan::Match xpFaultPlan::countAndMatch(Command kind) {
  std::lock_guard<std::mutex> lock(mu_);
  Match m;
  const uint64_t n = ++counts_[static_cast<size_t>(kind)];
  if (kind != Command::Any) ++counts_[static_cast<size_t>(Command::Any)];
  m.delayMs = faults_.delayMs;
  m.stallLimit = faults_.stallLimit;
  for (size_t i = 0; i < faults_.rules.size(); ++i) {
    const FaultRule& r = faults_.rules[i];
    if (r.command != kind && r.command != Command::Any) continue;
    // Requests of the rule's kind seen since the rule was added, this one included.
    const uint64_t seen =
        (r.command == Command::Any ? counts_[kCommandKinds - 1] : n) - ruleBase_[i];
    // A rule covers a window of requests: nth 3 and times 2 on a base of 10 hit counts 13 and 14,
    // where seen is 3 and 4, but not 15. Values below 1 count as 1.
    const uint64_t first = static_cast<uint64_t>(std::max(1, r.nth));
    if (seen >= first && seen < first + static_cast<uint64_t>(std::max(1, r.times))) {
      m.hit = true;
      // Copied, since r refers into a vector that addRule() or clear() may change once the lock is
      // released.
      m.rule = r;
      return m;
    }
  }
  return m;
}

xpServerAnswer xpFaultPlan::answerFor(const FaultRule& rule, std::chrono::milliseconds stallLimit) {
  if (rule.action == FaultAction::Refuse)
    return xpServerAnswer::refusal(rule.retcode, "injected refusal");
  if (rule.action == FaultAction::Stall) waitFor(stallLimit);
  return xpServerAnswer::injected(rule.action);
}

void xpFaultPlan::waitFor(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(stopMu_);
  // The predicate is tested before sleeping, so a wait that begins after stop() returns at once,
  // and a spurious wakeup does not cut the delay short.
  stopCv_.wait_for(lock, delay, [this] { return stopping_; });
}

void xpFaultPlan::stop() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(stopMu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
}

xpFaultPlan::GrantSwitches xpFaultPlan::switches() const {
  std::lock_guard<std::mutex> lock(mu_);
  GrantSwitches s;
  s.channelZero = faults_.grantChannelZero;
  s.noChannels = faults_.grantNoChannels;
  s.alwaysWaitOthers = faults_.alwaysWaitOthers;
  return s;
}

uint64_t xpFaultPlan::requestCount(Command kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_[static_cast<size_t>(kind)];
}

void xpFaultPlan::setDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.delayMs = ms;
}

void xpFaultPlan::setGrantChannelZero(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.grantChannelZero = on;
}

void xpFaultPlan::setGrantNoChannels(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.grantNoChannels = on;
}

void xpFaultPlan::setAlwaysWaitOthers(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.alwaysWaitOthers = on;
}

void xpFaultPlan::addRule(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.rules.push_back(rule);
  // If 7 data requests were counted before a data rule arrives, its base is 7 and the next data
  // request is its first.
  ruleBase_.push_back(counts_[static_cast<size_t>(rule.command)]);
}

void xpFaultPlan::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // The counters are kept as well; rules added later take their base from the current counts.
  const auto limit = faults_.stallLimit;
  faults_ = FaultSettings();
  faults_.stallLimit = limit;
  ruleBase_.clear();
}

bool xpFaultPlan::parseRule(const std::string& text, FaultRule& rule) {
  static const std::pair<const char*, Command> kinds[] = {{"control", Command::Control},
                                                          {"data", Command::Data},
                                                          {"addchannel", Command::AddChannel},
                                                          {"speedtest", Command::SpeedTest},
                                                          {"sink", Command::Sink},
                                                          {"report", Command::Report},
                                                          {"any", Command::Any}};
  static const std::pair<const char*, FaultAction> actions[] = {
      {"refuse", FaultAction::Refuse},
      {"notjson", FaultAction::NotJson},
      {"http500", FaultAction::Http500},
      {"close", FaultAction::CloseConnection},
      {"stall", FaultAction::Stall}};
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t colon = text.find(':', at);
    // When no colon follows, npos as the length takes the rest of the text, so "data:refuse:2"
    // splits into "data", "refuse" and "2".
    parts.push_back(text.substr(at, colon == std::string::npos ? colon : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 5) return false;
  FaultRule out;
  bool known = false;
  for (const auto& k : kinds)
    if (parts[0] == k.first) out.command = k.second, known = true;
  if (!known) return false;
  known = false;
  for (const auto& a : actions)
    if (parts[1] == a.first) out.action = a.second, known = true;
  if (!known) return false;
  int64_t n = 0;
  // Parts 2 to 4 fill these in order. The limit of five parts above keeps i - 2 within the array,
  // and omitted parts keep the rule's defaults.
  int* targets[] = {&out.nth, &out.times, &out.retcode};
  for (size_t i = 2; i < parts.size(); ++i) {
    if (!xpParseInt64(parts[i], n) || n < INT32_MIN || n > INT32_MAX) return false;
    *targets[i - 2] = static_cast<int>(n);
  }
  if (out.nth < 1 || out.times < 1) return false;
  // Assigned last, so a failed parse leaves the caller's rule unchanged.
  rule = out;
  return true;
}
