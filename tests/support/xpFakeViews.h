// xpFakeViews: hand-made views for building a task, a slice or a hasher without the core.
// Settings are one value a test edits; the host link hands out one delegate; the speed
// record, the registry and the dispatcher record what a unit asked of them; the clock moves
// only when the test moves it, and delayed jobs wait in the scheduler until the test fires
// them. views() bundles them as a unit takes them, the clock, the dispatcher and the scheduler
// in a runtime (xpTestRuntime) whose jobs run on the real serial queues.
//
// Thread safety: every fake is safe from any thread (units call them from serial queue 0, the
// pool's worker and the session thread); the settings are set before the unit is built.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/xpFakeClock.h"
#include "support/xpJobScheduler.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpCoreViews.h"

class xpFakeSettings : public xpSettingsView {
 public:
  xpFakeSettings() {
    // A local port nobody listens on: whatever a unit sends there fails at once.
    values_.uploadHost = values_.reportHost = "127.0.0.1:9";
  }
  // Edits the settings, even while units read them: they see the change on their next read.
  template <typename Change>
  void change(Change edit) {
    std::lock_guard<std::mutex> lock(lock_);
    edit(values_);
  }
  std::shared_ptr<const xpSettings> snapshot() const override {
    std::lock_guard<std::mutex> lock(lock_);
    return std::make_shared<const xpSettings>(values_);
  }

 private:
  mutable std::mutex lock_;
  xpSettings values_;
};

class xpFakeHostLink : public xpHostLink {
 public:
  explicit xpFakeHostLink(std::shared_ptr<xpRESTfulDelegate> delegate = nullptr);
  std::shared_ptr<xpRESTfulDelegate> getDelegate() const override;
  void setDelegate(std::shared_ptr<xpRESTfulDelegate> delegate);
  // How often a unit fetched the delegate.
  int fetches() const { return fetches_.load(); }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<xpRESTfulDelegate> delegate_;
  mutable std::atomic<int> fetches_{0};
};

class xpFakeSpeedRecord : public xpSpeedRecord {
 public:
  std::atomic<int64_t> testSpeed{0};
  std::atomic<bool> due{false};
  std::atomic<int> dueChecks{0};

  int64_t getTestSpeed() const override { return testSpeed.load(); }
  void setTestSpeed(int64_t bytesPerSecond) override { testSpeed.store(bytesPerSecond); }
  bool isSpeedTestDue() override {
    ++dueChecks;
    return due.load();
  }
};

class xpFakeRegistry : public xpTaskRegistry {
 public:
  void deleteXpUploadTask(const std::string& taskID) override;
  std::vector<std::string> deleted() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> deleted_;
};

// Keeps every slice it is given and sends none.
class xpFakeUploadPool : public xpUploadPool {
 public:
  void enqueue(const std::vector<std::shared_ptr<xpUploadSliceBase>>& slices) override;
  void pauseDispatch() override;
  void resumeDispatch() override;
  void cancelTaskRequests(const std::string& taskID) override;

  std::vector<std::shared_ptr<xpUploadSliceBase>> enqueued() const;
  std::vector<std::string> cancelled() const;
  int pauses() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<xpUploadSliceBase>> enqueued_;
  std::vector<std::string> cancelled_;
  int pauses_ = 0;
  int resumes_ = 0;
};

// Holds delayed jobs until fire() hands them to serial queue 0, as if their delays had passed.
class xpFakeScheduler : public xpJobScheduler {
 public:
  void postAfter(std::chrono::milliseconds delay, std::function<void()> job) override;
  // The delays of the jobs still held, in the order they were posted.
  std::vector<std::chrono::milliseconds> pendingDelays() const;
  // Posts every held job to serial queue 0 and returns how many there were.
  size_t fire();

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
};

// Runs every delayed job on serial queue 0 after one short wait instead of its delay: for
// tests against a server, where the test cannot tell when a job is due.
class xpShortDelayScheduler : public xpJobScheduler {
 public:
  explicit xpShortDelayScheduler(std::chrono::milliseconds wait) : wait_(wait) {}
  void postAfter(std::chrono::milliseconds delay, std::function<void()> job) override;

 private:
  const std::chrono::milliseconds wait_;
};

struct xpFakeViews {
  std::shared_ptr<xpFakeSettings> settings = std::make_shared<xpFakeSettings>();
  std::shared_ptr<xpFakeHostLink> host = std::make_shared<xpFakeHostLink>();
  std::shared_ptr<xpFakeSpeedRecord> speed = std::make_shared<xpFakeSpeedRecord>();
  std::shared_ptr<xpFakeRegistry> registry = std::make_shared<xpFakeRegistry>();
  std::shared_ptr<xpFakeUploadPool> dispatcher = std::make_shared<xpFakeUploadPool>();
  std::shared_ptr<xpFakeClock> clock = std::make_shared<xpFakeClock>();
  std::shared_ptr<xpFakeScheduler> scheduler = std::make_shared<xpFakeScheduler>();
  std::shared_ptr<xpBatchReporter> batch = std::make_shared<xpBatchReporter>();

  xpCoreViews views() const;
};
