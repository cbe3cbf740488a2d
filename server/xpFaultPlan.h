// xpFaultPlan: the misbehaviour the reference server has been told to show, and the request
// counters its rules are measured against. Every request is counted here once, under its
// kind and under Any, before anything else is decided about it.
//
// Thread safety: every member may be called from any thread. Settings, rules and counters
// share one leaf lock; the stop signal that ends delays and stalls has its own. An upload's
// mutex (xpUploadStore) may be held while a member is called, never the reverse. Waiting
// members (waitFor, answerFor with a stall) hold no lock while they wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/xpReferenceServer.h"
#include "server/xpServerAnswer.h"

class xpFaultPlan {
 public:
  using Command = xpReferenceServer::Command;
  using FaultRule = xpReferenceServer::FaultRule;
  using FaultSettings = xpReferenceServer::FaultSettings;

  // What a request meets: the rule that hits it (if any) and the settings in force when it
  // was counted.
  struct Match {
    bool hit = false;
    FaultRule rule;
    int delayMs = 0;
    std::chrono::milliseconds stallLimit{0};
  };

  // The switches of the channel grants and data answers, read together.
  struct GrantSwitches {
    bool channelZero = false;
    bool noChannels = false;
    bool alwaysWaitOthers = false;
  };

  explicit xpFaultPlan(FaultSettings initial);

  // Counts a request of `kind` (an unknown command counts under Any only, once) and finds
  // the first rule that hits it.
  Match countAndMatch(Command kind);
  // The answer a rule makes; for a stall it first waits out the stall limit or stop().
  xpServerAnswer answerFor(const FaultRule& rule, std::chrono::milliseconds stallLimit);
  // Sleeps for `delay`, or until stop().
  void waitFor(std::chrono::milliseconds delay);
  // Ends every wait, now and later. Once stopped, a plan stays stopped.
  void stop();

  GrantSwitches switches() const;
  uint64_t requestCount(Command kind) const;

  void setDelayMs(int ms);
  void setGrantChannelZero(bool on);
  void setGrantNoChannels(bool on);
  void setAlwaysWaitOthers(bool on);
  void addRule(const FaultRule& rule);
  void clear();  // rules, switches and delay; the stall limit stays

  // "KIND:ACTION[:NTH[:TIMES[:RETCODE]]]"; false for anything else.
  static bool parseRule(const std::string& text, FaultRule& rule);

 private:
  static constexpr size_t kCommandKinds = static_cast<size_t>(Command::Any) + 1;

  mutable std::mutex mu_;  // guards faults_, ruleBase_ and counts_
  FaultSettings faults_;
  std::vector<uint64_t> ruleBase_;  // the kind's count when each rule was added
  uint64_t counts_[kCommandKinds] = {};

  std::mutex stopMu_;  // guards stopping_
  std::condition_variable stopCv_;
  bool stopping_ = false;
};
