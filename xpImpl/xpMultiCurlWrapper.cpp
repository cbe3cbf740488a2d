#include "xpImpl/xpMultiCurlWrapper.h"

#include "transport/mcpwGlobalInit.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/xpLog.h"
#include "common/xpTransportLog.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

static const char* const kLogUnit = "..\\xpImpl\\xpMultiCurlWrapper.cpp";

namespace {

constexpr int kUploadConnections = 3;
constexpr uint32_t kDefaultUploadTimeoutSeconds = 90;
constexpr int32_t kCodeBase = 100000;
constexpr int32_t kRemovedCode = kCodeBase + 110;

using RequestSet = std::set<std::shared_ptr<mcpw::Request>>;

// The process-wide state every wrapper works on; each item has its own lock, and the task
// lock is taken before a session's request lock (cancel runs under it).
struct WrapperState {
  std::mutex sessionLock;
  std::shared_ptr<mcpw::Session> sharedSession;  // guarded by sessionLock
  bool released = false;                         // guarded by sessionLock
  mcpw::Session::WatchdogSettings watchdog;      // guarded by sessionLock

  std::mutex counterLock;
  uint32_t requestSeq = 0;  // guarded by counterLock: number of the last request posted

  std::mutex bodyLock;
  std::map<uint32_t, std::string> responseBodies;  // guarded by bodyLock

  std::mutex taskLock;
  std::map<std::string, RequestSet> requestsByTask;  // guarded by taskLock

  std::atomic<uint32_t> uploadTimeoutSeconds{kDefaultUploadTimeoutSeconds};
};

WrapperState& state() {
  static WrapperState* const instance = new WrapperState();  // never destroyed: loop threads may outlive statics
  return *instance;
}

std::shared_ptr<mcpw::Session> currentSession() {
  WrapperState& s = state();
  std::lock_guard<std::mutex> lock(s.sessionLock);
  return s.sharedSession;
}

// Cancels every request of the sets; task lock held. The requests are released by the caller
// after the lock.
void cancelAll(const std::vector<RequestSet>& sets) {
  for (const auto& set : sets) {
    for (const auto& request : set) request->cancel();
  }
}

}  // namespace

xpMultiCurlWrapper::xpMultiCurlWrapper() {
  WrapperState& s = state();
  std::lock_guard<std::mutex> lock(s.sessionLock);
  if (!s.sharedSession && !s.released) {
    s.sharedSession = std::make_shared<mcpw::Session>(kUploadConnections, s.watchdog);
  }
}

xpMultiCurlWrapper::~xpMultiCurlWrapper() = default;

void xpMultiCurlWrapper::init() {
  mcpw::initTransportLibraries();
  setLogFunction([](std::string& line) { XPLOG_INFO("%s", line.c_str()); });
  // The transport cannot see the core; it asks for the host's CA file through this source.
  mcpw::Request::setCAFileSource([] { return xpRESTfulSDKPrv::sharedInstance()->getCAFile(); });
}

int32_t xpMultiCurlWrapper::postRequest(const std::string& taskID, const std::string& url,
                                        const HeaderMap& headers, const std::string& query,
                                        const ProxyInfo& proxy, const FormFields& form,
                                        ProgressHandler onProgress, ResponseHandler onResponse) {
  return postRequest(taskID, url, headers, query, proxy, FormFields(form), std::move(onProgress),
                     std::move(onResponse));
}

int32_t xpMultiCurlWrapper::postRequest(const std::string& taskID, const std::string& url,
                                        const HeaderMap& headers, const std::string& query,
                                        const ProxyInfo& proxy, FormFields&& form,
                                        ProgressHandler onProgress, ResponseHandler onResponse) {
  WrapperState& s = state();
  uint32_t number;
  {
    std::lock_guard<std::mutex> lock(s.counterLock);
    number = ++s.requestSeq;
  }

  std::shared_ptr<mcpw::Session> session = currentSession();
  if (!session) {
    // After releaseSharedSession nothing runs any more: end the request now.
    onResponse(kRemovedCode, std::string(), std::string());
    return 0;
  }

  // The done adapter erases exactly its own request from the task's set; it learns the
  // request through this slot, filled once the request exists.
  auto self = std::make_shared<std::weak_ptr<mcpw::Request>>();
  mcpw::Request::DoneCallback done = [onResponse, taskID, number, self](int result) {
    std::string body;
    {
      WrapperState& st = state();
      std::lock_guard<std::mutex> lock(st.bodyLock);
      auto it = st.responseBodies.find(number);
      if (it != st.responseBodies.end()) {
        body = std::move(it->second);
        st.responseBodies.erase(it);
      }
    }
    std::shared_ptr<mcpw::Request> request = self->lock();
    {
      WrapperState& st = state();
      std::lock_guard<std::mutex> lock(st.taskLock);
      auto it = st.requestsByTask.find(taskID);
      if (it != st.requestsByTask.end()) {
        it->second.erase(request);
        if (it->second.empty()) st.requestsByTask.erase(it);
      }
    }
    const int32_t code = result == 0 ? 0 : result + kCodeBase;
    onResponse(code, std::string(), body);
  };
  mcpw::Request::BodyCallback keepBody = [number](std::string& body) {
    WrapperState& st = state();
    std::lock_guard<std::mutex> lock(st.bodyLock);
    st.responseBodies[number] = std::move(body);  // the session empties the body afterwards
  };
  mcpw::Request::ProgressCallback progress = [onProgress](int64_t uploaded, int64_t uploadTotal,
                                                          int64_t, int64_t) {
    if (onProgress) onProgress(uploaded, uploadTotal);
  };

  auto request = std::make_shared<mcpw::Request>(
      session, s.uploadTimeoutSeconds.load(), url, headers, proxy, query, std::move(form),
      std::move(progress), std::move(keepBody), std::move(done));
  *self = request;
  {
    std::lock_guard<std::mutex> lock(s.taskLock);
    s.requestsByTask[taskID].insert(request);
  }
  request->postForm();
  return 0;
}

void xpMultiCurlWrapper::cancelRequests(const std::string& taskID) {
  WrapperState& s = state();
  std::vector<RequestSet> cancelled;  // released after the lock
  std::lock_guard<std::mutex> lock(s.taskLock);
  auto it = s.requestsByTask.find(taskID);
  if (it == s.requestsByTask.end()) return;
  cancelled.push_back(std::move(it->second));
  s.requestsByTask.erase(it);
  cancelAll(cancelled);
}

void xpMultiCurlWrapper::resetConnection() {
  WrapperState& s = state();
  std::vector<RequestSet> cancelled;  // released after the lock
  std::lock_guard<std::mutex> lock(s.taskLock);
  for (auto& entry : s.requestsByTask) cancelled.push_back(std::move(entry.second));
  s.requestsByTask.clear();
  cancelAll(cancelled);
}

void xpMultiCurlWrapper::releaseSharedSession() {
  WrapperState& s = state();
  std::shared_ptr<mcpw::Session> session;  // released after the lock: its loop may be posting
  std::lock_guard<std::mutex> lock(s.sessionLock);
  session = std::move(s.sharedSession);
  s.released = true;
}

void xpMultiCurlWrapper::setUploadTimeout(uint32_t seconds) {
  state().uploadTimeoutSeconds.store(seconds);
}

void xpMultiCurlWrapper::setSessionWatchdog(uint32_t maxNoSocketPasses, uint32_t noSocketSleepMs) {
  WrapperState& s = state();
  std::lock_guard<std::mutex> lock(s.sessionLock);
  s.watchdog.maxNoSocketPasses = maxNoSocketPasses;
  s.watchdog.noSocketSleep = std::chrono::milliseconds(noSocketSleepMs);
}

void xpMultiCurlWrapper::reopenSharedSession() {
  WrapperState& s = state();
  std::lock_guard<std::mutex> lock(s.sessionLock);
  s.released = false;
}
