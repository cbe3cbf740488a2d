// mcpw::Session's event loop against a real local HTTPS server: every request ends exactly
// once with the right code, removals and the socket watchdog, and the session's lifetime when
// its last reference goes on another thread or on its own loop thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/xpHttpsFixture.h"
#include "support/xpRequestProbe.h"
#include "support/xpTestHttpServer.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"

namespace {

using namespace std::chrono_literals;

// A latch the loop thread can be held in, so that work handed in meanwhile provably waits.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      open_ = true;
    }
    cond_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(lock_);
    return cond_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  bool open_ = false;
};

class SessionTest : public xpHttpsFixture {
 protected:

  std::shared_ptr<mcpw::Request> makeRequest(const std::shared_ptr<mcpw::Session>& session,
                                             const xpRequestProbe& probe,
                                             const std::string& path = "/upload",
                                             mcpw::Request::DoneCallback done = nullptr) {
    return std::make_shared<mcpw::Request>(session, trusting(20), server_->url(path), HeaderMap(),
                                           "", FormFields{{"a", "b"}},
                                           probe.progress(), probe.body(),
                                           done ? std::move(done) : probe.done());
  }
};

TEST_F(SessionTest, ConstructionWaitsForTheLoopThread) {
  initCore();  // a fresh delegate: only the lines from here on
  auto session = std::make_shared<mcpw::Session>(1);
  EXPECT_GT(delegate_->countLogText("wait for task start!! "), 0u);
}

TEST_F(SessionTest, RequestsFinishingTogetherEachGetBodyBeforeResult) {
  server_->setHandler([](const xpTestHttpServer::Recorded& recorded, httplib::Response& response) {
    response.set_content("body of " + recorded.path, "text/plain");
  });
  auto session = std::make_shared<mcpw::Session>(3);
  std::vector<xpRequestProbe> probes(6);
  for (size_t i = 0; i < probes.size(); ++i) {
    makeRequest(session, probes[i], "/r" + std::to_string(i))->postForm();
  }
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(probes[i].waitDone());
    EXPECT_EQ(probes[i].code(), 0);
    EXPECT_EQ(probes[i].responseBody(), "body of /r" + std::to_string(i));
    EXPECT_TRUE(probes[i].bodyBeforeDone());
    EXPECT_EQ(probes[i].doneCount(), 1);
  }
}

// A progress callback may wait for another session's transfer: it runs after perform, with
// no transport lock held that the other session's loop could need to start that transfer.
TEST_F(SessionTest, ProgressCallbackRunsWithNoTransportLockHeld) {
  auto session = std::make_shared<mcpw::Session>(1);
  auto other = std::make_shared<mcpw::Session>(1);
  xpRequestProbe probe, inner;
  std::atomic<int> innerDone{-1};
  std::atomic<bool> asked{false};
  auto request = std::make_shared<mcpw::Request>(
      session, trusting(20), server_->url("/upload"), HeaderMap(), "",
      FormFields{{"a", std::string(200000, 'x')}},
      [&](int64_t, int64_t, int64_t, int64_t) {
        if (asked.exchange(true)) return;
        makeRequest(other, inner)->postForm();
        innerDone = inner.waitDone(std::chrono::seconds(5)) ? 1 : 0;
      },
      probe.body(), probe.done());
  request->postForm();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), 0);
  EXPECT_EQ(innerDone.load(), 1);
  EXPECT_EQ(inner.code(), 0);
}

// A request posted while the loop waits on a stalled transfer must wake the wait: left alone,
// the loop's poll runs out only after up to a second.
TEST_F(SessionTest, RequestPostedWhileTheLoopWaitsStartsWithoutWaitingOutThePoll) {
  xpTestHttpServer* server = server_.get();
  server_->setHandler([server](const xpTestHttpServer::Recorded& recorded,
                               httplib::Response& response) {
    if (recorded.path == "/stall") server->stallUntilReleased();
    response.set_content("answered", "text/plain");
  });
  auto session = std::make_shared<mcpw::Session>(3);
  xpRequestProbe stalled;
  makeRequest(session, stalled, "/stall")->postForm();
  ASSERT_TRUE(server_->waitForRequests(1, 20s));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!session->isPolling() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(session->isPolling()) << "the loop never went back to its poll";
    xpRequestProbe quick;
    const auto posted = std::chrono::steady_clock::now();
    makeRequest(session, quick, "/quick")->postForm();
    ASSERT_TRUE(quick.waitDone());
    EXPECT_EQ(quick.responseBody(), "answered");
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - posted)
                            .count();
    EXPECT_LT(tookMs, 600);
  }
  EXPECT_EQ(stalled.doneCount(), 0);
  server_->release();
  ASSERT_TRUE(stalled.waitDone());
  EXPECT_EQ(stalled.code(), 0);
}

// The loop is held inside one request's done callback while another request is posted and
// cancelled, so the loop cannot have added it yet.
TEST_F(SessionTest, CancelBeforeTheLoopAddedItEndsOnceWith110) {
  auto session = std::make_shared<mcpw::Session>(3);
  Gate entered, proceed;
  xpRequestProbe holder;
  auto holderDone = holder.done();
  makeRequest(session, holder, "/hold", [&, holderDone](int code) {
    entered.open();
    proceed.wait();
    holderDone(code);
  })->postForm();
  ASSERT_TRUE(entered.wait());

  xpRequestProbe probe;
  auto request = makeRequest(session, probe);
  request->postForm();
  request->cancel();
  request->cancel();  // a second removal finds nothing
  proceed.open();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), 110);
  EXPECT_FALSE(probe.bodyArrived());
  EXPECT_EQ(request->easyHandle(), nullptr);
  ASSERT_TRUE(holder.waitDone());

  // A later request's completion proves the loop has passed any second completion.
  xpRequestProbe later;
  makeRequest(session, later)->postForm();
  ASSERT_TRUE(later.waitDone());
  EXPECT_EQ(probe.doneCount(), 1);
  EXPECT_EQ(server_->requests().size(), 2u);  // the cancelled one never went out
}

TEST_F(SessionTest, CancelWhileRunningEndsOnceWith110AndLeavesOthersAlone) {
  stallServer();
  auto session = std::make_shared<mcpw::Session>(3);
  xpRequestProbe cancelled, kept;
  auto request = makeRequest(session, cancelled);
  request->postForm();
  makeRequest(session, kept)->postForm();
  ASSERT_TRUE(server_->waitForRequests(2, 20s));
  request->cancel();
  ASSERT_TRUE(cancelled.waitDone());
  EXPECT_EQ(cancelled.code(), 110);
  EXPECT_EQ(kept.doneCount(), 0);
  server_->release();
  ASSERT_TRUE(kept.waitDone());
  EXPECT_EQ(kept.code(), 0);
  EXPECT_EQ(kept.responseBody(), "released");
  EXPECT_EQ(cancelled.doneCount(), 1);
}

TEST_F(SessionTest, RemovingAnEndedRequestChangesNothing) {
  auto session = std::make_shared<mcpw::Session>(3);
  xpRequestProbe probe;
  auto request = makeRequest(session, probe);
  request->postForm();
  ASSERT_TRUE(probe.waitDone());
  request->cancel();
  xpRequestProbe later;
  makeRequest(session, later)->postForm();
  ASSERT_TRUE(later.waitDone());
  EXPECT_EQ(probe.doneCount(), 1);
  EXPECT_EQ(probe.code(), 0);
}

// Cancels land at every moment around the transfer's own end; each request still ends once.
TEST_F(SessionTest, RequestEndingAsItIsRemovedEndsExactlyOnce) {
  auto session = std::make_shared<mcpw::Session>(3);
  std::vector<xpRequestProbe> probes(40);
  for (size_t i = 0; i < probes.size(); ++i) {
    auto request = makeRequest(session, probes[i]);
    request->postForm();
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 20)));
    request->cancel();
  }
  xpRequestProbe later;
  makeRequest(session, later)->postForm();
  ASSERT_TRUE(later.waitDone());
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(probes[i].waitDone());
    EXPECT_TRUE(probes[i].code() == 0 || probes[i].code() == 110) << probes[i].code();
    EXPECT_EQ(probes[i].doneCount(), 1);
  }
}

// A receive-rate limit parks a transfer in a state where libcurl waits on no socket at all.
TEST_F(SessionTest, WatchdogDropsTransfersWithoutSocketsAndStartsCountingAgain) {
  server_->setHandler([](const xpTestHttpServer::Recorded&, httplib::Response& response) {
    response.set_content(std::string(8 << 20, 'z'), "application/octet-stream");
  });
  mcpw::Session::WatchdogSettings watchdog;
  watchdog.maxNoSocketPasses = 3;
  watchdog.noSocketSleep = 20ms;
  auto session = std::make_shared<mcpw::Session>(3, watchdog);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    initCore();  // a fresh delegate: only the lines from here on
    xpRequestProbe probe;
    auto request = makeRequest(session, probe);
    curl_easy_setopt(request->easyHandle(), CURLOPT_MAX_RECV_SPEED_LARGE,
                     static_cast<curl_off_t>(1024));
    // Small reads keep the burst before the first pause far below the body limit.
    curl_easy_setopt(request->easyHandle(), CURLOPT_BUFFERSIZE, 1024L);
    request->postForm();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.code(), 109);
    EXPECT_FALSE(probe.bodyArrived());
    EXPECT_GT(delegate_->countLogText("maxFdErrCount > MAXFD_ERROR_COUNT"), 0u);
  }
}

// A desktop host may hold more than FD_SETSIZE descriptors; the session's sockets are then
// numbered beyond what an fd_set can hold. A slow answer on such a socket is a healthy
// transfer, not one without a socket, and must not be dropped by the watchdog.
TEST_F(SessionTest, SocketsBeyondFdSetSizeAreWaitedOnNotDropped) {
  std::vector<int> held;
  for (int i = 0; i < FD_SETSIZE + 16; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    held.push_back(fd);
  }
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) ::close(fd);
    }
  } closeAll{held};
  if (held.empty() || held.back() < FD_SETSIZE) GTEST_SKIP() << "descriptor limit too low";

  server_->setHandler([](const xpTestHttpServer::Recorded&, httplib::Response& response) {
    std::this_thread::sleep_for(400ms);  // the server thinks; the client only waits
    response.set_content("late answer", "text/plain");
  });
  mcpw::Session::WatchdogSettings watchdog;
  watchdog.maxNoSocketPasses = 3;
  watchdog.noSocketSleep = 20ms;
  auto session = std::make_shared<mcpw::Session>(3, watchdog);
  xpRequestProbe probe;
  auto request = makeRequest(session, probe);
  request->postForm();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), 0);
  EXPECT_TRUE(probe.bodyArrived());
}

TEST_F(SessionTest, IdleSessionDestroyedOnAnotherThreadStopsItsLoop) {
  auto session = std::make_shared<mcpw::Session>(1);
  initCore();  // a fresh delegate: only the lines from here on
  auto destroyed = std::async(std::launch::async, [moved = std::move(session)]() mutable {
    moved.reset();
  });
  ASSERT_EQ(destroyed.wait_for(20s), std::future_status::ready);
  EXPECT_GT(delegate_->countLogText("wait drop the session!!!"), 0u);
}

// The owner lets go while a request still runs: the request's end releases the last
// reference on the loop thread, which must finish the pass without touching the session.
TEST_F(SessionTest, LastReferenceReleasedOnTheLoopThread) {
  enum class End { Transfer, Removal, Watchdog };
  struct Case {
    const char* name;
    End end;
    int code;
    const char* dropLine;
  };
  const Case cases[] = {{"transfer result", End::Transfer, 0, "result drop the session!!!"},
                        {"removal", End::Removal, 110, "delete drop the session!!!"},
                        {"watchdog", End::Watchdog, 109, "timeout drop the session!!!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = xpTestHttpServer::https();
    if (c.end == End::Watchdog) {
      server_->setHandler([](const xpTestHttpServer::Recorded&, httplib::Response& response) {
        response.set_content(std::string(8 << 20, 'z'), "application/octet-stream");
      });
    } else {
      stallServer();
    }
    initCore();  // a fresh delegate: only the lines from here on
    mcpw::Session::WatchdogSettings watchdog;
    watchdog.maxNoSocketPasses = 3;
    watchdog.noSocketSleep = 20ms;
    auto session = std::make_shared<mcpw::Session>(3, watchdog);
    std::atomic<std::thread::id> doneThread{};
    xpRequestProbe probe;
    auto probeDone = probe.done();
    // The request may end before this thread lets go of it (a busy machine), and this thread
    // would then drop the last reference itself: the done callback waits until it has.
    std::promise<void> testLetGo;
    std::shared_future<void> letGo = testLetGo.get_future().share();
    auto request = makeRequest(session, probe, "/upload", [&, probeDone, letGo](int code) {
      doneThread = std::this_thread::get_id();
      letGo.wait_for(20s);
      probeDone(code);
    });
    if (c.end == End::Watchdog) {
      curl_easy_setopt(request->easyHandle(), CURLOPT_MAX_RECV_SPEED_LARGE,
                       static_cast<curl_off_t>(1024));
      // Small reads keep the burst before the first pause far below the body limit.
      curl_easy_setopt(request->easyHandle(), CURLOPT_BUFFERSIZE, 1024L);
    }
    request->postForm();
    ASSERT_TRUE(server_->waitForRequests(1, 20s));
    session.reset();
    if (c.end == End::Removal) request->cancel();
    if (c.end == End::Transfer) server_->release();
    request.reset();  // the loop's references are now the only ones
    testLetGo.set_value();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.code(), c.code);
    EXPECT_NE(doneThread.load(), std::this_thread::get_id());
    EXPECT_TRUE(
        delegate_->waitUntil([&] { return delegate_->countLogText(c.dropLine) > 0; }, 20s));
    server_->release();
  }
}

}  // namespace
