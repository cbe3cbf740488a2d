#include "xpImpl/xpMultiCurlWrapper.h"

#include "common/xpMutexLock.h"
#include "transport/mcpwGlobalInit.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/xpClock.h"
#include "common/xpErrorCodes.h"
#include "common/xpLog.h"
#include "common/xpTransportLog.h"
#include "transport/mcpwRateLimiter.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"
#include "xpImpl/xpTaskDetailsBook.h"

static const char* const kLogUnit = "..\\xpImpl\\xpMultiCurlWrapper.cpp";

namespace {

constexpr int kUploadConnections = 3;

using RequestSet = std::set<std::shared_ptr<mcpw::Request>>;

// The process-wide state every wrapper works on; each item has its own lock, and the task
// lock is taken before a session's request lock (cancel runs under it).
struct WrapperState {
  xpMutex sessionLock;
  std::shared_ptr<mcpw::Session> sharedSession GUARDED_BY(sessionLock);
  bool released GUARDED_BY(sessionLock) = false;
  mcpw::Session::WatchdogSettings watchdog GUARDED_BY(sessionLock);

  xpMutex taskLock;
  std::map<std::string, RequestSet> requestsByTask GUARDED_BY(taskLock);

  // The host's upload rate limit, set from the settings (applySettings); every upload request
  // but the speed test draws from it, the running ones too. It fills on the process's steady
  // clock.
  const std::shared_ptr<mcpw::RateLimiter> uploadLimiter =
      std::make_shared<mcpw::RateLimiter>(xpClock::system());
};

WrapperState& state() {
  static WrapperState* const instance = new WrapperState();  // never destroyed: loop threads may outlive statics
  return *instance;
}

std::shared_ptr<mcpw::Session> currentSession() {
  WrapperState& s = state();
  xpMutexLock lock(s.sessionLock);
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
  xpMutexLock lock(s.sessionLock);
  if (!s.sharedSession && !s.released) {
    s.sharedSession = std::make_shared<mcpw::Session>(kUploadConnections, s.watchdog);
  }
}

xpMultiCurlWrapper::~xpMultiCurlWrapper() = default;

void xpMultiCurlWrapper::init() {
  mcpw::initTransportLibraries();
  setLogFunction([](std::string& line) { XPLOG_INFO("%s", line.c_str()); });
}

int32_t xpMultiCurlWrapper::postRequest(const std::string& taskID, const std::string& url,
                                        const HeaderMap& headers, const std::string& query,
                                        const RequestSettings& settings,
                                        const FormFields& form, ProgressHandler onProgress,
                                        ResponseHandler onResponse, RateRule rule) {
  return postRequest(taskID, url, headers, query, settings, FormFields(form),
                     std::move(onProgress), std::move(onResponse), rule);
}

int32_t xpMultiCurlWrapper::postRequest(const std::string& taskID, const std::string& url,
                                        const HeaderMap& headers, const std::string& query,
                                        const RequestSettings& settings, FormFields&& form,
                                        ProgressHandler onProgress, ResponseHandler onResponse,
                                        RateRule rule, LentFields&& lent) {
  WrapperState& s = state();
  std::shared_ptr<mcpw::Session> session = currentSession();
  if (!session) {
    // After releaseSharedSession nothing runs any more: end the request now.
    onResponse(xpErrorCode::kTransportBase + xpErrorCode::kSessionRemoved, std::string(),
               std::string());
    return 0;
  }

  // What the three adapters share for one post. The session calls the body and then the done
  // adapter on its loop thread, so the body needs no lock; the done adapter erases exactly
  // its own request from the task's set, learnt through the slot once the request exists.
  struct Post {
    std::weak_ptr<mcpw::Request> self;
    std::string body;
  };
  auto post = std::make_shared<Post>();
  mcpw::Request::DoneCallback done = [onResponse = std::move(onResponse), taskID,
                                      post](int result) {
    std::shared_ptr<mcpw::Request> request = post->self.lock();
    {
      WrapperState& st = state();
      xpMutexLock lock(st.taskLock);
      auto it = st.requestsByTask.find(taskID);
      if (it != st.requestsByTask.end()) {
        it->second.erase(request);
        if (it->second.empty()) st.requestsByTask.erase(it);
      }
    }
    const int32_t code = result == 0 ? 0 : xpErrorCode::kTransportBase + result;
    if (code != 0 && request) {
      // Noted before the packet hears of it, so the task finds it when it ends.
      const std::string text = request->errorText();
      xpTaskDetailsBook::shared().noteTransport(
          taskID, code, text, xpClassifyTlsFailure(result, request->peerVerifyResult(), text));
    }
    onResponse(code, std::string(), post->body);
  };
  mcpw::Request::BodyCallback keepBody = [post](std::string& body) {
    post->body = std::move(body);  // the session empties the body afterwards
  };
  // libcurl repeats the same count on every loop pass while the answer is awaited; the
  // handler hears only counts that moved.
  mcpw::Request::ProgressCallback progress = [onProgress = std::move(onProgress),
                                              last = int64_t{-1}](int64_t uploaded,
                                                                  int64_t uploadTotal, int64_t,
                                                                  int64_t) mutable {
    if (!onProgress || uploaded == last) return;
    last = uploaded;
    onProgress(uploaded, uploadTotal);
  };

  auto request = std::make_shared<mcpw::Request>(
      session, settings, url, headers, query, std::move(form), std::move(progress),
      std::move(keepBody), std::move(done), std::move(lent));
  post->self = request;
  if (rule == RateRule::hostLimit) request->setRateLimiter(s.uploadLimiter);
  {
    xpMutexLock lock(s.taskLock);
    s.requestsByTask[taskID].insert(request);
  }
  request->postForm();
  return 0;
}

void xpMultiCurlWrapper::applySettings(const xpSettings& settings) {
  state().uploadLimiter->setRate(settings.uploadRateLimit);
}

void xpMultiCurlWrapper::cancelRequests(const std::string& taskID) {
  WrapperState& s = state();
  std::vector<RequestSet> cancelled;  // released after the lock
  xpMutexLock lock(s.taskLock);
  auto it = s.requestsByTask.find(taskID);
  if (it == s.requestsByTask.end()) return;
  cancelled.push_back(std::move(it->second));
  s.requestsByTask.erase(it);
  cancelAll(cancelled);
}

uint64_t xpMultiCurlWrapper::sharedSessionPasses() {
  const std::shared_ptr<mcpw::Session> session = currentSession();
  return session ? session->performCount() : 0;
}

void xpMultiCurlWrapper::resetConnection() {
  WrapperState& s = state();
  std::vector<RequestSet> cancelled;  // released after the lock
  xpMutexLock lock(s.taskLock);
  for (auto& entry : s.requestsByTask) cancelled.push_back(std::move(entry.second));
  s.requestsByTask.clear();
  cancelAll(cancelled);
}

void xpMultiCurlWrapper::releaseSharedSession() {
  WrapperState& s = state();
  std::shared_ptr<mcpw::Session> session;  // released after the lock: its loop may be posting
  xpMutexLock lock(s.sessionLock);
  session = std::move(s.sharedSession);
  s.released = true;
}

void xpMultiCurlWrapper::setSessionWatchdog(uint32_t maxNoSocketPasses, uint32_t noSocketSleepMs) {
  WrapperState& s = state();
  xpMutexLock lock(s.sessionLock);
  s.watchdog.maxNoSocketPasses = maxNoSocketPasses;
  s.watchdog.noSocketSleep = std::chrono::milliseconds(noSocketSleepMs);
}

void xpMultiCurlWrapper::restartSharedSession() {
  WrapperState& s = state();
  xpMutexLock lock(s.sessionLock);
  s.released = false;
  if (!s.sharedSession) {
    s.sharedSession = std::make_shared<mcpw::Session>(kUploadConnections, s.watchdog);
  }
}

void xpMultiCurlWrapper::reopenSharedSession() {
  WrapperState& s = state();
  xpMutexLock lock(s.sessionLock);
  s.released = false;
}
