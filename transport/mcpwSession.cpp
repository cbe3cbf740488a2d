#include "transport/mcpwSession.h"

#include <curl/curl.h>

#if !defined(_WIN32)
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/xpErrorCodes.h"
#include "common/xpMutexLock.h"
#include "transport/mcpwCorkedSockets.h"
#include "transport/mcpwGlobalInit.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwRequestRegistry.h"
#include "transport/mcpwSessionLog.h"
#include "transport/mcpwSocketLiveness.h"
#include "transport/mcpwSocketWatchdog.h"
#include "transport/mcpwTransferPacing.h"

namespace mcpw {

namespace {

constexpr int kWrongHandle = xpErrorCode::kSessionWrongHandle;
constexpr int kNotDone = xpErrorCode::kSessionNotDone;
constexpr int kDroppedByWatchdog = xpErrorCode::kSessionWatchdogDrop;
constexpr int kRemoved = xpErrorCode::kSessionRemoved;

}  // namespace

namespace {

bool beyondFdSet(curl_socket_t socket) {
#if defined(_WIN32)
  (void)socket;
  return false;  // Windows fd_sets hold sockets by handle, not by number
#else
  return socket >= FD_SETSIZE;
#endif
}

}  // namespace

struct Session::Core {
  Core(int maxConnections, const WatchdogSettings& watchdog);
  ~Core() {
    const LibraryCallScope scope;
    // On the exiting thread the handle is left to the end of the process.
    if (scope.entered()) curl_multi_cleanup(multi);
  }

  // The body of the loop thread.
  void run();
  // The inner cycle: false when the thread is to end, true to go back to waiting for work.
  bool driveTransfers();
  // Clears the requests taken back (their done callbacks get 110) and adds the new ones.
  // addedNow becomes true if any was added, idle whether none is left. False when the thread
  // is to end.
  bool settleRequests(bool& addedNow, bool& idle) EXCLUDES(requestLock);
  // Waits for socket activity, a timer, new work or removals; then the watchdog's check.
  // False when the thread is to end.
  bool waitForActivity(SocketWatchdog& noSocketWatch);
  // Waits one no-socket pass; true when it lasted the full time (nothing woke it).
  bool sleepWithoutSocket();
  int waitTimeMs();
  // Adds accepted requests not yet on the multi handle, in arrival order: rate-limited
  // uploads always, any other while fewer than maxTransfers are on it; requestLock held.
  // True if any was added.
  bool addPending(bool inInnerCycle) REQUIRES(requestLock);
  // One curl_multi_perform, then the progress it noted.
  void perform();
  void deliverProgress();
  void getResult();
  void clearRequest(const std::shared_ptr<Request>& request);
  // libcurl's socket open and close hooks for this session's transfers (clientp: the Core).
  static curl_socket_t openSocketHook(void* clientp, curlsocktype purpose, curl_sockaddr* address);
  static int closeSocketHook(void* clientp, curl_socket_t socket);
  // Starts a rate-limited upload's time limit once libcurl gives it a connection (the
  // hooks below, clientp: the Request); loop thread, inside perform.
  static void startLimitOnConnection(CURL* easy, Request& request);
  static void limitStarts(void* request);
  static int resolverStartHook(void* resolverState, void* reserved, void* request);
  static int socketOptionHook(void* request, curl_socket_t socket, curlsocktype purpose);
  static int connectionReadyHook(void* request, char* primaryIp, char* localIp, int primaryPort,
                                 int localPort);

  // Constant after construction. Only the loop thread calls libcurl on it (curl_multi_wakeup
  // excepted, which is made for other threads); sessions share no libcurl state, so no lock
  // spans them and one session's transfers never wait for another's perform.
  CURLM* const multi;
  const WatchdogSettings watchdog;
  const int maxTransfers;  // 0 or less: every accepted request goes to libcurl at once

  // Open sockets of this session's connections numbered at or above FD_SETSIZE, which
  // curl_multi_fdset leaves out; counted by the socket hooks below (libcurl keeps a
  // connection's close hook, so the count follows the connection cache, not the transfer).
  std::atomic<int> highSockets{0};

  // Sockets corked while a transfer fills its upload buffer, released after each perform.
  CorkedSockets corked;

  // curl_multi_perform calls so far; written by the loop thread, read by tests.
  std::atomic<uint64_t> performs{0};

  // Loop thread only.
  int running = 0;   // libcurl's count of running transfers, plus handles added since
  int previous = 0;  // running before the last perform
  // The uploads held by their rate limiter (TransferPacing).
  TransferPacing pacing;

  xpMutex startLock;
  std::condition_variable startCond;
  bool started GUARDED_BY(startLock) = false;

  // Set by the destructor (under requestLock unless on the loop thread); read anywhere.
  std::atomic<bool> stop{false};

  xpMutex requestLock;
  std::condition_variable requestCond;
  std::map<CURL*, std::shared_ptr<Request>> requestList GUARDED_BY(requestLock);
  std::vector<std::shared_ptr<Request>> delRequestList GUARDED_BY(requestLock);
  bool workPending GUARDED_BY(requestLock) = false;  // cuts a no-socket pass short
  uint64_t arrivals GUARDED_BY(requestLock) = 0;     // requests accepted so far

  // True while the loop thread is in (or about to enter) curl_multi_poll. addRequest and
  // removeRequest wake libcurl only then: a wakeup sent while the loop is busy would only
  // make its next poll return at once, to drain the wakeup socket.
  std::atomic<bool> polling{false};

  // Called after a change to the request lists, with requestLock released.
  void wakeLoop();
  void stampArrival(Request& request) REQUIRES(requestLock) { request.arrival = ++arrivals; }
};

curl_socket_t Session::Core::openSocketHook(void* clientp, curlsocktype,
                                            curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  (void)SocketLiveness::applyToSocket(socket);  // refused: the system's back-off stays
  Core& core = *static_cast<Core*>(clientp);
  if (beyondFdSet(socket)) core.highSockets.fetch_add(1);
  core.corked.opened(socket);
  return socket;
}

int Session::Core::closeSocketHook(void* clientp, curl_socket_t socket) {
  Core& core = *static_cast<Core*>(clientp);
  if (beyondFdSet(socket)) core.highSockets.fetch_sub(1);
  core.corked.closed(socket);
#if defined(_WIN32)
  return ::closesocket(socket);
#else
  return ::close(socket);
#endif
}

void Session::Core::startLimitOnConnection(CURL* easy, Request& request) {
  // libcurl makes a connection (resolving its name first when its cache has none, then
  // opening the socket) or hands over one already open (before the request goes out on it);
  // whichever comes first starts the limit, so connecting counts against it and waiting for
  // a connection does not.
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, resolverStartHook);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &request);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, socketOptionHook);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &request);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, connectionReadyHook);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &request);
}

void Session::Core::limitStarts(void* request) {
  LimitedTransfer* const limited = static_cast<Request*>(request)->limited.get();
  // libcurl sends a request again on a fresh connection when a reused one was closed under it;
  // the limit goes on from its first start.
  if (limited != nullptr && !limited->hasStarted()) limited->started(LimitedTransfer::Clock::now());
}

int Session::Core::resolverStartHook(void*, void*, void* request) {
  limitStarts(request);
  return 0;
}

int Session::Core::socketOptionHook(void* request, curl_socket_t, curlsocktype) {
  limitStarts(request);
  return CURL_SOCKOPT_OK;
}

int Session::Core::connectionReadyHook(void* request, char*, char*, int, int) {
  limitStarts(request);
  return CURL_PREREQFUNC_OK;
}

Session::Core::Core(int maxConnections, const WatchdogSettings& watchdog)
    : multi((initTransportLibraries(), curl_multi_init())),
      watchdog(watchdog),
      maxTransfers(maxConnections) {
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxConnections));
}

void Session::Core::run() {
  {
    xpMutexLock lock(startLock);
    started = true;
  }
  startCond.notify_all();
  for (;;) {
    {
      xpMutexLock lock(requestLock);
      lock.wait(requestCond, [this]() REQUIRES(requestLock) {
        return stop.load() || !requestList.empty() || !delRequestList.empty();
      });
      if (stop.load()) {
        MCPW_LOG(kEventLoop, "wait drop the session!!!");
        return;
      }
      addPending(false);
    }
    perform();
    if (!driveTransfers()) return;
  }
}

bool Session::Core::driveTransfers() {
  SocketWatchdog noSocketWatch(watchdog);
  for (;;) {
    // Finished transfers first, each body before its result.
    if (running < previous || running == 0) {
      getResult();
      if (stop.load()) {
        MCPW_LOG(kEventLoop, "result drop the session!!!");
        return false;
      }
    }
    bool addedNow = false;
    bool idle = false;
    if (!settleRequests(addedNow, idle)) return false;
    if (idle || stop.load()) return true;
    // A request added in this pass starts at once; otherwise wait for something to do.
    if (!addedNow) {
      if (!waitForActivity(noSocketWatch)) return false;
      // Requests taken back during the wait leave before libcurl moves them on: a cancelled
      // transfer opens no new connection.
      if (!settleRequests(addedNow, idle)) return false;
      if (idle || stop.load()) return true;
    }
    perform();
  }
}

bool Session::Core::settleRequests(bool& addedNow, bool& idle) {
  std::vector<std::shared_ptr<Request>> removed;
  std::vector<std::shared_ptr<Request>> overdue;
  {
    xpMutexLock lock(requestLock);
    workPending = false;
    pacing.pace(requestList,
                [this](const std::shared_ptr<Request>& request) { clearRequest(request); },
                overdue);
    if (!delRequestList.empty()) {
      MCPW_LOG(kEventLoop, "delRequestList.size()=%lu",
               static_cast<unsigned long>(delRequestList.size()));
      for (auto& request : delRequestList) {
        if (request->easy.load() == nullptr) continue;  // getResult ended it meanwhile
        clearRequest(request);
        removed.push_back(std::move(request));
      }
      delRequestList.clear();
    }
    addedNow = addPending(true) || addedNow;
    idle = requestList.empty();
  }
  if (!removed.empty()) {
    for (auto& request : removed) request->doneCallback(kRemoved);
    removed.clear();  // may release the session's last reference
    if (stop.load()) {
      MCPW_LOG(kEventLoop, "delete drop the session!!!");
      return false;
    }
  }
  if (!overdue.empty()) {
    TransferPacing::endOverdue(overdue);  // may release the session's last reference
    if (stop.load()) {
      MCPW_LOG(kEventLoop, "overdue drop the session!!!");
      return false;
    }
  }
  return true;
}

bool Session::Core::waitForActivity(SocketWatchdog& noSocketWatch) {
  // libcurl's socket sets only tell whether it has any socket to wait on; the wait itself is
  // curl_multi_poll, which addRequest and removeRequest interrupt with curl_multi_wakeup.
  fd_set readSet, writeSet, errorSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
  int maxFd = -1;
  const CURLMcode fdsetResult = curl_multi_fdset(multi, &readSet, &writeSet, &errorSet, &maxFd);
  if (fdsetResult != CURLM_OK) {
    MCPW_LOG(kEventLoop, "curl_multi_fdset mc=%d", static_cast<int>(fdsetResult));
    sleepWithoutSocket();  // keeps a persistent failure from spinning
    return true;
  }
  // Sockets beyond FD_SETSIZE (a host with many files open) are missing from the sets but
  // not from curl_multi_poll, which waits on them like on any other.
  if (maxFd != -1 || highSockets.load() > 0) {
    noSocketWatch.sawProgress();
    // Announce the poll before the last look at the lists: a request added after that look
    // sees the flag and wakes the poll; one added before it is found here.
    polling.store(true);
    bool pending;
    {
      xpMutexLock lock(requestLock);
      pending = workPending || stop.load();
    }
    if (pending) {
      polling.store(false);
      return true;
    }
    const CURLMcode pollResult = curl_multi_poll(multi, nullptr, 0, waitTimeMs(), nullptr);
    polling.store(false);
    if (pollResult != CURLM_OK) {
      MCPW_LOG(kEventLoop, "curl_multi_poll mc=%d", static_cast<int>(pollResult));
      sleepWithoutSocket();
    }
    return true;
  }

  // An upload held by its rate limiter is waiting on purpose, not stuck.
  if (pacing.anyHeld()) {
    xpMutexLock lock(requestLock);
    lock.waitFor(requestCond, pacing.nextChance(),
                 [this]() REQUIRES(requestLock) { return workPending || stop.load(); });
    noSocketWatch.sawProgress();
    return true;
  }
  // Transfers but no socket: after too many such passes in a row, drop every accepted
  // request. Requests waiting for removal end with 110 instead.
  if (!noSocketWatch.passWithoutSocket(sleepWithoutSocket())) return true;
  MCPW_LOG(kEventLoop, "maxFdErrCount > MAXFD_ERROR_COUNT");
  std::vector<std::shared_ptr<Request>> dropped;
  {
    xpMutexLock lock(requestLock);
    for (auto& entry : requestList) {
      clearRequest(entry.second);
      dropped.push_back(std::move(entry.second));
    }
    requestList.clear();
  }
  for (auto& request : dropped) request->doneCallback(kDroppedByWatchdog);
  dropped.clear();  // may release the session's last reference
  if (stop.load()) {
    MCPW_LOG(kEventLoop, "timeout drop the session!!!");
    return false;
  }
  return true;
}

void Session::Core::wakeLoop() {
  requestCond.notify_all();
  if (polling.load()) curl_multi_wakeup(multi);
}

bool Session::Core::sleepWithoutSocket() {
  xpMutexLock lock(requestLock);
  return !lock.waitFor(requestCond, watchdog.noSocketSleep,
                       [this]() REQUIRES(requestLock) { return workPending || stop.load(); });
}

int Session::Core::waitTimeMs() {
  // libcurl's next timer, capped so that a pass never waits two seconds.
  long timeoutMs = -1;
  curl_multi_timeout(multi, &timeoutMs);
  int waitMs = timeoutMs < 0 ? 800 : timeoutMs >= 2000 ? 1000 : static_cast<int>(timeoutMs);
  // A held upload may go on before libcurl's next timer.
  if (pacing.anyHeld() && pacing.nextChance().count() < waitMs) {
    waitMs = static_cast<int>(pacing.nextChance().count());
  }
  return waitMs;
}

bool Session::Core::addPending(bool inInnerCycle) {
  // A transfer whose time limit the loop keeps (LimitedTransfer) starts that limit only when
  // libcurl hands it a connection, so it may wait inside libcurl: there it takes a stream of
  // a multiplexed (HTTP/2) connection at once, or the next connection that frees up. Any other
  // transfer handed to libcurl while every connection is busy would wait there with its
  // CURLOPT_TIMEOUT running, so it waits here, and the ones that came after it with it, until
  // fewer transfers than connections are on the multi handle.
  std::vector<Request*> waiting;
  int onMultiCount = 0;
  for (auto& entry : requestList) {
    if (entry.second->onMulti) {
      ++onMultiCount;
    } else if (!entry.second->added) {
      waiting.push_back(entry.second.get());
    }
  }
  if (waiting.empty()) return false;
  std::sort(waiting.begin(), waiting.end(),
            [](const Request* a, const Request* b) { return a->arrival < b->arrival; });
  bool any = false;
  for (Request* next : waiting) {
    Request& request = *next;
    if (!request.limited && maxTransfers > 0 && onMultiCount >= maxTransfers) break;
    CURL* easy = request.easy.load();
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocketHook);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeSocketHook);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    request.corkedSockets = &corked;
    if (request.limited) startLimitOnConnection(easy, request);
    CURLMcode result;
    {
      const LibraryCallScope scope;
      result = curl_multi_add_handle(multi, easy);
    }
    request.added = true;  // a failed add is not retried; the watchdog ends such a request
    any = true;
    if (result == CURLM_OK) {
      request.onMulti = true;
      ++onMultiCount;
      ++running;  // so that the next perform sees a completion of this one as a drop
    } else if (inInnerCycle) {
      MCPW_LOG(kEventLoop, "requestList.size()=%lu",
               static_cast<unsigned long>(requestList.size()));
    } else {
      MCPW_LOG(kEventLoop, "_curl_multi_add_handle ret=%d", static_cast<int>(result));
    }
  }
  return any;
}

void Session::Core::perform() {
  previous = running;
  CURLMcode result;
  {
    const LibraryCallScope scope;
    result = curl_multi_perform(multi, &running);
  }
  corked.releaseAll();
  if (result != CURLM_OK) {
    MCPW_LOG(kEventLoop, "_curl_multi_perform failed! cr=%d", static_cast<int>(result));
  }
  deliverProgress();
  performs.fetch_add(1);
}

void Session::Core::deliverProgress() {
  std::vector<std::shared_ptr<Request>> moved;  // kept alive through their callbacks
  {
    xpMutexLock lock(requestLock);
    for (auto& entry : requestList) {
      if (!entry.second->progressPending) continue;
      entry.second->progressPending = false;
      moved.push_back(entry.second);
    }
  }
  for (const auto& request : moved) {
    if (!request->progressCallback) continue;
    const Request::ProgressCounters seen = request->progressSeen;
    request->progressCallback(seen.uploaded, seen.uploadTotal, seen.downloaded,
                              seen.downloadTotal);
  }
}

void Session::Core::getResult() {
  CURLMsg* message = nullptr;
  int msgsLeft = 0;
  // Stops as soon as a release here destroyed the session: no further call on the handle.
  while (!stop.load() && (message = curl_multi_info_read(multi, &msgsLeft)) != nullptr) {
    // The message does not survive clearRequest; keep what is needed.
    CURL* const handle = message->easy_handle;
    const CURLMSG kind = message->msg;
    const CURLcode transferResult = message->data.result;

    std::shared_ptr<Request> listed;  // released only after the lock
    {
      xpMutexLock lock(requestLock);
      auto it = requestList.find(handle);
      if (it == requestList.end()) {
        MCPW_LOG(kGetResult, "must something wrong!!!");
      } else {
        listed = std::move(it->second);
        requestList.erase(it);
      }
    }
    std::shared_ptr<Request> request = requestRegistry().find(handle);
    if (!request) {
      MCPW_LOG(kGetResult, "must something wrong!!!");
      continue;
    }
    MCPW_LOG(kGetResult, "debuginfo = %s", request->debugInfo.c_str());
    if (request->bodyCallback) {
      request->bodyCallback(request->responseBody);
      request->responseBody.clear();
    }
    int result;
    if (kind != CURLMSG_DONE) {
      MCPW_LOG(kGetResult, "msg->msg = %d", static_cast<int>(kind));
      result = kNotDone;
    } else if (handle == request->easy.load()) {
      MCPW_LOG(kGetResult, "msg->data.result=%d", static_cast<int>(transferResult));
      result = static_cast<int>(transferResult);
    } else {
      MCPW_LOG(kGetResult, "must something wrong msgs_left = %d", msgsLeft);
      result = kWrongHandle;
    }
    request->doneCallback(result);
    clearRequest(request);
  }
}

void Session::Core::clearRequest(const std::shared_ptr<Request>& request) {
  CURL* const handle = request ? request->easy.load() : nullptr;
  if (handle == nullptr) return;
  CURLMcode result = CURLM_OK;
  {
    const LibraryCallScope scope;  // the clean-up may close TLS state
    if (request->added) result = curl_multi_remove_handle(multi, handle);
    requestRegistry().erase(handle, request.get());
    request->releaseHandles();
  }
  if (result != CURLM_OK) {
    MCPW_LOG(kClearRequest, "must something wrong!!! ret=%d", static_cast<int>(result));
  }
}

Session::Session(const int& maxConnections) : Session(maxConnections, WatchdogSettings()) {}

Session::Session(const int& maxConnections, const WatchdogSettings& watchdog)
    : core_(std::make_shared<Core>(maxConnections, watchdog)) {
  startEventLoop();
}

void Session::startEventLoop() {
  if (loopThread_.joinable()) std::abort();  // started twice: a programming error
  std::shared_ptr<Core> core = core_;        // the thread's own reference
  loopThread_ = std::thread([core] { core->run(); });
  xpMutexLock lock(core_->startLock);
  lock.wait(core_->startCond, [this]() REQUIRES(core_->startLock) {
    MCPW_LOG(kStartEventLoop, "wait for task start!! %d", core_->started ? 1 : 0);
    return core_->started;
  });
}

Session::~Session() {
  if (onExitingThread()) {
    // A host's fini from a static destructor or an atexit handler: this thread holds the
    // exit gate, and the loop takes the gate inside the request lock, so taking that lock
    // here, or waiting for the loop, could wait for good. The loop keeps the core alive and
    // sees the flag if it wakes; its clean-up then stays parked at the gate.
    core_->stop.store(true);
    core_->requestCond.notify_all();
    loopThread_.detach();
    return;
  }
  if (std::this_thread::get_id() == loopThread_.get_id()) {
    // The last request released us inside a pass; the loop keeps the core alive, sees the
    // flag at its next check and ends without touching the multi handle again.
    core_->stop.store(true);
    core_->requestCond.notify_all();
    loopThread_.detach();
    return;
  }
  {
    xpMutexLock lock(core_->requestLock);
    core_->stop.store(true);
  }
  core_->requestCond.notify_all();
  curl_multi_wakeup(core_->multi);
  if (loopThread_.joinable()) loopThread_.join();
}

uint64_t Session::performCount() const { return core_->performs.load(); }

bool Session::isPolling() const { return core_->polling.load(); }

void Session::addRequest(std::shared_ptr<Request> request) {
  // Nothing runs any more once the process exits; the request is dropped unrun.
  if (onExitingThread()) return;
  CURL* const handle = request->easyHandle();
  requestRegistry().insert(handle, request);
  std::shared_ptr<Request> replaced;  // released only after the lock
  {
    xpMutexLock lock(core_->requestLock);
    auto& slot = core_->requestList[handle];
    replaced = std::move(slot);
    core_->stampArrival(*request);
    slot = std::move(request);
    core_->workPending = true;
  }
  core_->wakeLoop();
}

void Session::removeRequest(std::shared_ptr<Request> request) {
  if (onExitingThread()) return;  // the loop may hold the request lock for good
  {
    xpMutexLock lock(core_->requestLock);
    auto it = core_->requestList.find(request->easyHandle());
    // The address of an ended request's handle may belong to a newer request by now.
    if (it == core_->requestList.end() || it->second != request) return;
    core_->requestList.erase(it);
    core_->delRequestList.push_back(std::move(request));
    core_->workPending = true;
  }
  core_->wakeLoop();
}

}  // namespace mcpw
