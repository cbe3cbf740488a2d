#include "xpImpl/xpRESTfulSDKPrv.h"

#include <cstdio>
#include <utility>

#include "common/xpJson.h"
#include "common/xpLog.h"
#include "common/xpModulePin.h"
#include "common/xpMutexLock.h"
#include "common/xpUtf8.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpCoreRuntime.h"
#include "xpImpl/xpFileHasher.h"
#include "xpImpl/xpMeasuredSpeed.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpReportData.h"
#include "xpImpl/xpTaskDetecter.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadTaskParam.h"
#include "xpImpl/xpUploadThreadPool.h"

#if defined(_WIN32)
#include <share.h>
#include <stdio.h>
#endif

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSDK.cpp";

namespace {

// Set once the core is fully constructed. Logging reads it instead of sharedInstance() so
// that a line logged while the core is being built (or before) never re-enters construction.
std::atomic<xpRESTfulSDKPrv*> gCore{nullptr};

// The task ID counter and the sequence counter: process-wide, separate, both start at 0.
std::atomic<uint32_t> gTaskIdCounter{0};
std::atomic<uint32_t> gSequenceCounter{0};

// What the log shows instead of an upload key.
std::string maskedSecret(const std::string& secret) {
  // Only the length is shown, enough to tell an empty key from a set one: a 32-character key logs
  // as ***(len=32).
  return "***(len=" + std::to_string(secret.size()) + ")";
}

#if defined(_WIN32)
constexpr const char* kPathSeparator = "\\";

FILE* openConfigFile(const std::string& path) {
  // Created or truncated, without denying other processes access. Binary, so the file holds
  // exactly the host's bytes: text mode would turn each "\n" into "\r\n".
  const std::u16string wide = xpUtf8ToUtf16(path);
  // wchar_t is 16 bits on Windows, so copying the UTF-16 units one by one keeps surrogate pairs
  // intact.
  return _wfsopen(std::wstring(wide.begin(), wide.end()).c_str(), L"wb", _SH_DENYNO);
}
#else
constexpr const char* kPathSeparator = "/";

FILE* openConfigFile(const std::string& path) { return std::fopen(path.c_str(), "w"); }
#endif

}  // namespace

std::shared_ptr<xpRESTfulDelegate> xpLogDelegate() {
  // Pairs with the release store at the end of the constructor: a thread that sees a non-null
  // pointer also sees the finished core. Before that the result is null. getDelegate() takes
  // delegateLock_, so a line logged under tasksLock_ nests the two locks in that order.
  xpRESTfulSDKPrv* core = gCore.load(std::memory_order_acquire);
  return core != nullptr ? core->getDelegate() : nullptr;
}

namespace {

// A shared pointer to a part of the core that owns nothing: the core is never destroyed.
template <typename T>
std::shared_ptr<T> unowned(T* part) {
  // The aliasing constructor with an empty owner gives a pointer that is non-null but has no
  // control block, so the last copy deletes nothing. A weak_ptr made from it would count as
  // expired at once, so holders must keep the shared_ptr itself.
  return std::shared_ptr<T>(std::shared_ptr<void>(), part);
}

}  // namespace

// The module is pinned before the task detector starts the library's first thread.
namespace {
std::shared_ptr<const xpSettings> defaultSettings() {
  auto settings = std::make_shared<xpSettings>();
  settings->uploadHost = kDefaultUploadHost;
  settings->reportHost = kDefaultReportHost;
  return settings;
}
}  // namespace

xpRESTfulSDKPrv::xpRESTfulSDKPrv()
    : settings_(defaultSettings()),
      clock_((xpPinLibraryModule(), xpClock::system())),
      runtime_(std::make_shared<xpCoreRuntime>(clock_)),
      speed_(std::make_shared<xpMeasuredSpeed>(clock_)),
      batch_(std::make_shared<xpBatchReporter>()),
      taskDetector_(new xpTaskDetecter(views())),
      reportEx_(new xpReportDataEx(views())),
      hasher_(new xpFileHasher(views().host, runtime_)) {
  xpMultiCurlWrapper::init();
  gCore.store(this, std::memory_order_release);
}

xpCoreViews xpRESTfulSDKPrv::views() {
  xpCoreViews views;
  views.settings = unowned<const xpSettingsView>(this);
  views.host = unowned<const xpHostLink>(this);
  views.speed = speed_;
  views.registry = unowned<xpTaskRegistry>(this);
  views.batch = batch_;
  views.runtime = runtime_;
  return views;
}

std::vector<std::string> xpRESTfulSDKPrv::calcSHA(const std::string& fileID) {
  return hasher_->calcSHA(fileID);
}

void xpRESTfulSDKPrv::startCalcSHA(const std::string& fileID) { hasher_->startCalcSHA(fileID); }

void xpRESTfulSDKPrv::stopCalcSHA(const std::string& fileID) { hasher_->stopCalcSHA(fileID); }

// Never runs: the core is a process-wide singleton that is not deleted.
xpRESTfulSDKPrv::~xpRESTfulSDKPrv() = default;

void xpRESTfulSDKPrv::init(const std::string& configPath, const std::string& terminal,
                           const std::string& platformName, const std::string& appVersion,
                           const std::string& qua, bool /*reservedFlag*/, uint32_t appID,
                           std::shared_ptr<xpRESTfulDelegate> delegate) {
  {
    xpMutexLock lock(delegateLock_);
    delegate_.swap(delegate);
  }
  changeSettings([&](xpSettings& s) {
    s.configPath = configPath;
    s.platformName = platformName;
    s.appVersion = appVersion;
    s.terminal = terminal;
    s.qua = qua;
    s.appID = appID;
  });
  // The previous delegate (if any) is released here, outside every lock.
}

// The cancelled tasks stay in tasks_ here; each leaves later, when its own job calls
// deleteXpUploadTask. That keeps the loop's iterators valid and lets the lock cover the whole
// walk. A job that reaches its report after the last step finds the sender stopped and sends
// nothing.
void xpRESTfulSDKPrv::fini() {
  {
    xpMutexLock lock(tasksLock_);
    for (auto& entry : tasks_) entry.second->cancelUpload();  // posts only
  }
  xpMultiCurlWrapper::releaseSharedSession();
  xpStopAllReporting();
}

// Registers a task without starting it; startTask does that with the returned ID. The ID is JSON
// text holding the URL and a number, so two uploads of the same URL get different IDs: the first
// call in the process carries seq 1, the next seq 2.
std::string xpRESTfulSDKPrv::createXpUploadTask(
    int64_t uin, const std::string& url, const std::string& checkKey,
    const std::vector<std::string>& sha, const std::string& reservedText,
    const std::string& serverIP, int32_t reservedNumber, bool ftnType, const std::string& ex,
    uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay) {
  // The atomic increment gives concurrent callers different numbers without a lock. The counter
  // wraps to 0 after 4294967295, and only then could the same URL produce an ID that is still
  // registered.
  const uint32_t seq = ++gTaskIdCounter;
  const std::string taskID = xpJson(xpJson::object{{"fileID", url}, {"seq", seq}}).dump();
  XPLOG_INFO("createUploadTask uin=%lld url=%s checkKey=%s ftnType=%d taskID=%s",
             static_cast<long long>(uin), url.c_str(), maskedSecret(checkKey).c_str(),
             ftnType ? 1 : 0, taskID.c_str());
  const uint32_t sequence = ++gSequenceCounter;

  // Construction calls the delegate (createFile, openFile), so it runs before the lock.
  xpUploadTaskParam param;
  param.uin = uin;
  param.url = url;
  param.checkKey = checkKey;
  param.sha = sha;
  param.reservedText = reservedText;
  param.serverIP = serverIP;
  param.reservedNumber = reservedNumber;
  param.ftnType = ftnType;
  param.taskID = taskID;
  param.sequence = sequence;
  param.ex = ex;
  param.ctlPacketDelay = ctlPacketDelay;
  param.compressedDelay = compressedDelay;
  param.ackPacketDelay = ackPacketDelay;
  auto task = std::make_shared<xpUploadTask>(std::move(param), views());
  {
    xpMutexLock lock(tasksLock_);
    // emplace never replaces an entry: on a repeated ID the older task stays registered, the new
    // one is discarded, and the returned ID leads to the older task.
    if (tasks_.emplace(taskID, task).second) {
      // Updated under tasksLock_, here and in deleteXpUploadTask, so that the detector's status
      // changes in the same order as the map.
      taskDetector_->setTaskStatus(true);
    } else {
      XPLOG_ERROR("task already created,fileID=%s", url.c_str());
    }
  }
  // Outside the lock: a task that was not registered ends here (its destructor calls the host).
  task.reset();
  return taskID;
}

void xpRESTfulSDKPrv::startTask(const std::string& taskID) {
  xpMutexLock lock(tasksLock_);
  // The lock spans both lookup and post, so a concurrent deleteXpUploadTask cannot remove the task
  // between them.
  if (!postToTask(taskID, &xpUploadTask::startUpload)) {
    XPLOG_ERROR("exception! task not found,taskID=%s", taskID.c_str());
  }
}

void xpRESTfulSDKPrv::stopTask(const std::string& taskID) {
  xpMutexLock lock(tasksLock_);
  if (!postToTask(taskID, &xpUploadTask::cancelUpload)) {
    XPLOG_ERROR("exception! task not found,taskID=%s", taskID.c_str());
  }
}

// Works through a raw pointer without taking a reference of its own: the map's reference keeps the
// task alive, and the caller's lock keeps the entry in the map.
bool xpRESTfulSDKPrv::postToTask(const std::string& taskID, void (xpUploadTask::*post)()) {
  const auto it = tasks_.find(taskID);
  if (it == tasks_.end()) return false;
  (it->second.get()->*post)();  // only posts a job
  return true;
}

// An ID that is already gone is only logged, so a second call for the same task changes nothing.
void xpRESTfulSDKPrv::deleteXpUploadTask(const std::string& taskID) {
  XPLOG_INFO("deleteUploadTask taskID=%s", taskID.c_str());
  std::shared_ptr<xpUploadTask> removed;
  {
    xpMutexLock lock(tasksLock_);
    const auto it = tasks_.find(taskID);
    if (it != tasks_.end()) {
      removed = std::move(it->second);
      tasks_.erase(it);
      // Evaluated after the erase: removing one of two tasks reports true, removing the last
      // reports false.
      taskDetector_->setTaskStatus(!tasks_.empty());
    } else {
      XPLOG_ERROR("exception! task not found,taskID=%s", taskID.c_str());
    }
  }
  // Usually the calling job still holds the task; if not, it is destroyed here, unlocked.
  removed.reset();
}

size_t xpRESTfulSDKPrv::registeredTaskCount() {
  xpMutexLock lock(tasksLock_);
  return tasks_.size();
}

// Returns 0 when there is no delegate or when creating or opening the file fails, the same value
// an empty file gives; the log tells them apart. The local delegate reference keeps the host
// object alive until the file has been handed back to it.
int64_t xpRESTfulSDKPrv::getFileSize(const std::string& fileID) {
  auto delegate = getDelegate();
  xpRESTfulFile* file = delegate ? delegate->createFile(fileID) : nullptr;
  if (file == nullptr) {
    XPLOG_ERROR("createFile failed! fileID=%s", fileID.c_str());
    return 0;
  }
  if (file->openFile() != 0) {
    XPLOG_ERROR("call openFile failed!! fileID=%s", fileID.c_str());
    // A file that did not open is not closed, but it still goes back to the delegate that created
    // it.
    delegate->destroyFile(file);
    return 0;
  }
  const int64_t size = file->getFileSize();
  file->closeFile();
  delegate->destroyFile(file);
  return size;
}

void xpRESTfulSDKPrv::setIPConfig(const std::string& ipConfig, const std::string& /*ipConfigExtra*/) {
  const std::string configPath = getConfigPath();
  if (configPath.empty()) {
    XPLOG_ERROR("exception!! no file path");
    return;
  }
  // The separator is added even after a trailing one; the file system treats both the same.
  FILE* out = openConfigFile(configPath + kPathSeparator + "uploadSDK.conf");
  if (out == nullptr) return;  // an unwritable location is skipped silently
  if (!ipConfig.empty()) std::fwrite(ipConfig.data(), 1, ipConfig.size(), out);
  std::fclose(out);
}

void xpRESTfulSDKPrv::changeSettings(const std::function<void(xpSettings&)>& change) {
  xpMutexLock lock(settingsLock_);
  auto next = std::make_shared<xpSettings>(*settings_);
  change(*next);
  settings_ = std::move(next);  // the previous value lives on in any reader holding it
  // Under the lock, so that two setters racing leave the transport with the later value.
  xpMultiCurlWrapper::applySettings(*settings_);
}

std::shared_ptr<const xpSettings> xpRESTfulSDKPrv::snapshot() const {
  xpMutexLock lock(settingsLock_);
  return settings_;
}

void xpRESTfulSDKPrv::setHTTPProxy(std::string host, uint32_t port, std::string user,
                                   std::string password) {
  changeSettings([&](xpSettings& s) {
    s.upload.proxy.host.swap(host);
    s.upload.proxy.port = port;
    s.upload.proxy.user.swap(user);
    s.upload.proxy.password.swap(password);
  });
}

void xpRESTfulSDKPrv::setNetType(RESTful::uploadNetType type) {
  changeSettings([&](xpSettings& s) { s.netType = static_cast<uint32_t>(type); });
}
void xpRESTfulSDKPrv::setTestUploadEnv(bool test) {
  changeSettings([&](xpSettings& s) { s.testUploadEnv = test; });
}
void xpRESTfulSDKPrv::setEngLang(bool english) {
  changeSettings([&](xpSettings& s) { s.engLang = english; });
}
void xpRESTfulSDKPrv::setUploadHost(const std::string& host) {
  changeSettings([&](xpSettings& s) { s.uploadHost = host.empty() ? kDefaultUploadHost : host; });
}
void xpRESTfulSDKPrv::setReportHost(const std::string& host) {
  changeSettings([&](xpSettings& s) { s.reportHost = host.empty() ? kDefaultReportHost : host; });
}
void xpRESTfulSDKPrv::setCAFile(const std::string& path) {
  changeSettings([&](xpSettings& s) { s.upload.caFile = path; });
}
void xpRESTfulSDKPrv::setUploadRateLimit(uint64_t bytesPerSecond) {
  changeSettings([&](xpSettings& s) { s.uploadRateLimit = bytesPerSecond; });
}
void xpRESTfulSDKPrv::setUploadTimeLimit(uint32_t seconds) {
  changeSettings([&](xpSettings& s) { s.upload.timeLimitSeconds = seconds; });
}
void xpRESTfulSDKPrv::resetConnection() {
  xpUploadThreadPool::sharedInstance()->resetConnection(*clock_);
}

// The caller's copy keeps the delegate alive even if init replaces it in the middle of the
// caller's work.
std::shared_ptr<xpRESTfulDelegate> xpRESTfulSDKPrv::getDelegate() const {
  xpMutexLock lock(delegateLock_);
  return delegate_;
}

int64_t xpRESTfulSDKPrv::getTestSpeed() const { return speed_->getTestSpeed(); }

void xpRESTfulSDKPrv::setTestSpeed(int64_t bytesPerSecond) { speed_->setTestSpeed(bytesPerSecond); }

bool xpRESTfulSDKPrv::isSpeedTestDue() { return speed_->isSpeedTestDue(); }

xpReportDataEx& xpRESTfulSDKPrv::getReportEx() { return *reportEx_; }
