// xpRESTfulSDKPrv: the library's core. Holds the delegate, the host's identity and settings,
// the task registry and the hashing service. The exported facade forwards every call here.
// The other units never reach for the core: it hands each, at construction, the narrow views
// it uses (views()): the settings, the host link, the measured speed, the registry, the
// slice dispatcher, the clock, the job scheduler and the batch reporter.
//
// Thread safety: every member may be called from any thread. Settings may be changed from a
// host thread while library threads read them: a setter swaps in a whole new xpSettings
// value under settingsLock_, and readers copy the pointer out under it; the delegate is
// copied out under its own lock. Accessors return copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/xpMutex.h"
#include "uploadNetType.h"
#include "xpImpl/xpCoreViews.h"
#include "xpImpl/xpHostLink.h"
#include "xpImpl/xpSettingsView.h"
#include "xpImpl/xpSpeedRecord.h"
#include "xpImpl/xpTaskRegistry.h"
#include "xpRESTfulDelegate.h"
#include "xpUploadSingleton.h"

class xpUploadTask;
class xpTaskDetecter;
class xpReportDataEx;
class xpFileHasher;

class xpRESTfulSDKPrv : public xpUploadSingleton<xpRESTfulSDKPrv>,
                        public xpSettingsView,
                        public xpHostLink,
                        public xpTaskRegistry {
 public:
  // The views the core hands the units it builds (tasks, slices, hasher, reports); tests
  // that drive the core build their own units from these too. Their members stay valid for
  // the life of the process.
  xpCoreViews views();

  void init(const std::string& configPath, const std::string& terminal,
            const std::string& platformName, const std::string& appVersion,
            const std::string& qua, bool reservedFlag, uint32_t appID,
            std::shared_ptr<xpRESTfulDelegate> delegate);
  void fini() EXCLUDES(tasksLock_);

  std::string createXpUploadTask(int64_t uin, const std::string& url, const std::string& checkKey,
                                 const std::vector<std::string>& sha,
                                 const std::string& reservedText, const std::string& serverIP,
                                 int32_t reservedNumber, bool ftnType, const std::string& ex,
                                 uint32_t ctlPacketDelay, uint32_t compressedDelay,
                                 uint32_t ackPacketDelay) EXCLUDES(tasksLock_);
  void startTask(const std::string& taskID) EXCLUDES(tasksLock_);
  void stopTask(const std::string& taskID) EXCLUDES(tasksLock_);
  // Called by a task's finishing or cancelling job.
  void deleteXpUploadTask(const std::string& taskID) override EXCLUDES(tasksLock_);
  int64_t getFileSize(const std::string& fileID);

  // Hashing service: forwards to the core's xpFileHasher.
  std::vector<std::string> calcSHA(const std::string& fileID);
  void startCalcSHA(const std::string& fileID);
  void stopCalcSHA(const std::string& fileID);

  // Settings.
  void setIPConfig(const std::string& ipConfig, const std::string& ipConfigExtra);
  void setHTTPProxy(std::string host, uint32_t port, std::string user, std::string password);
  void setNetType(RESTful::uploadNetType type);
  void setTestUploadEnv(bool test);
  void setEngLang(bool english);
  void setUploadHost(const std::string& host);
  void setReportHost(const std::string& host);
  void setCAFile(const std::string& path);
  // The upload rate limit of the whole process (0: none), applied at once to running uploads
  // too; safe from any thread.
  void setUploadRateLimit(uint64_t bytesPerSecond);
  // The time limit of every upload request built afterwards (90 seconds unless changed); for
  // tests, which need a short one.
  void setUploadTimeLimit(uint32_t seconds);
  // Replaces the settings with a copy that change has edited, under settingsLock_: a reader
  // gets either the value before or the value after, whole, so settings changed in one call
  // reach every request together. Each setter is one such call; a new setting needs no more.
  // change runs under the lock: it only edits the value.
  void changeSettings(const std::function<void(xpSettings&)>& change) EXCLUDES(settingsLock_);
  // Aborts every upload request in flight, at most once per second of the core's clock.
  void resetConnection();

  // The settings as one value (xpSettingsView): an empty upload or report host reads as
  // kDefaultUploadHost / kDefaultReportHost, an empty CA file as libcurl's default store.
  std::shared_ptr<const xpSettings> snapshot() const override EXCLUDES(settingsLock_);
  std::shared_ptr<xpRESTfulDelegate> getDelegate() const override;
  std::string getConfigPath() const { return snapshot()->configPath; }

  // Measured link speed (bytes per second) and the speed-test due check (> 300 s since the
  // previous check; every call moves the mark): the core's xpMeasuredSpeed.
  int64_t getTestSpeed() const;
  void setTestSpeed(int64_t bytesPerSecond);
  bool isSpeedTestDue();

  xpReportDataEx& getReportEx();

 // Number of tasks in the registry (tests use it to wait for every task to end).
  size_t registeredTaskCount() EXCLUDES(tasksLock_);

 protected:
  xpRESTfulSDKPrv();
  ~xpRESTfulSDKPrv() override;
  friend class xpUploadSingleton<xpRESTfulSDKPrv>;

 private:
  // Calls the registered task's startUpload or cancelUpload; false for an unknown ID. The
  // callers hold tasksLock_ and log with their own function name.
  bool postToTask(const std::string& taskID, void (xpUploadTask::*post)()) REQUIRES(tasksLock_);

  // Lock order: delegateLock_ is a leaf (nothing else is taken, nothing is called out while
  // it is held), like the speed record's. settingsLock_ is taken before the upload rate
  // limiter's leaf lock only: a new value is handed to the connection wrapper under it, so
  // the limiter always holds the rate of the latest value. While tasksLock_ is held
  // the core only posts task jobs, updates the task detector and logs.

  // The registry: the only long-lived strong references to the tasks.
  xpMutex tasksLock_;
  std::map<std::string, std::shared_ptr<xpUploadTask>> tasks_ GUARDED_BY(tasksLock_);

  mutable xpMutex delegateLock_;
  std::shared_ptr<xpRESTfulDelegate> delegate_ GUARDED_BY(delegateLock_);

  mutable xpMutex settingsLock_;
  std::shared_ptr<const xpSettings> settings_ GUARDED_BY(settingsLock_);

  // Constant after construction.
  const std::shared_ptr<const xpClock> clock_;
  const std::shared_ptr<xpRuntime> runtime_;  // on clock_
  const std::shared_ptr<xpSpeedRecord> speed_;
  const std::shared_ptr<xpBatchReporter> batch_;
  std::unique_ptr<xpTaskDetecter> taskDetector_;
  std::unique_ptr<xpReportDataEx> reportEx_;
  std::unique_ptr<xpFileHasher> hasher_;
};

constexpr const char* kDefaultUploadHost = "upload.lumora.example";
constexpr const char* kDefaultReportHost = "report.lumora.example";
