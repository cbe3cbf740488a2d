// xpMultiCurlWrapper on the shared upload session against a real local HTTPS server: result
// codes, per-task cancellation, resetConnection, release at shutdown and the log sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/xpHttpsFixture.h"
#include "support/WrapperTestPeer.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "transport/mcpwRequest.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using namespace std::chrono_literals;

// What one postRequest delivered.
class Response {
 public:
  Response() : state_(std::make_shared<State>()) {}

  xpMultiCurlWrapper::ResponseHandler handler() const {
    auto state = state_;
    return [state](int32_t code, const std::string& detail, const std::string& body) {
      {
        std::lock_guard<std::mutex> lock(state->lock);
        state->code = code;
        state->detail = detail;
        state->body = body;
        ++state->count;
      }
      state->cond.notify_all();
    };
  }
  xpMultiCurlWrapper::ProgressHandler progress() const {
    auto state = state_;
    return [state](int64_t sent, int64_t total) {
      std::lock_guard<std::mutex> lock(state->lock);
      state->sent = sent;
      state->total = total;
    };
  }
  bool wait(std::chrono::milliseconds limit = 20s) const {
    std::unique_lock<std::mutex> lock(state_->lock);
    return state_->cond.wait_for(lock, limit, [this] { return state_->count > 0; });
  }
  int32_t code() const { return get(&State::code); }
  int count() const { return get(&State::count); }
  std::string detail() const { return get(&State::detail); }
  std::string body() const { return get(&State::body); }
  int64_t sent() const { return get(&State::sent); }
  int64_t total() const { return get(&State::total); }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable cond;
    int32_t code = -1;
    int count = 0;
    std::string detail = "unset";
    std::string body;
    int64_t sent = 0;
    int64_t total = 0;
  };
  template <typename T>
  T get(T State::*member) const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_.get()->*member;
  }
  std::shared_ptr<State> state_;
};

class WrapperTest : public xpHttpsFixture {
 protected:
  void SetUp() override {
    xpHttpsFixture::SetUp();
    wrapper_ = std::make_shared<xpMultiCurlWrapper>();
  }

  void post(const std::string& taskID, const Response& response,
            const std::string& url = std::string(), FormFields form = {{"a", "b"}}) {
    HeaderMap headers;
    headers["Expect"] = " ";
    EXPECT_EQ(wrapper_->postRequest(taskID, url.empty() ? server_->url("/ftnup_v1/lumora") : url,
                                    headers, "cmd=247161", trusting(timeLimit_), std::move(form),
                                    response.progress(), response.handler()),
              0);
  }

  std::shared_ptr<xpMultiCurlWrapper> wrapper_;
  uint32_t timeLimit_ = 90;  // of the requests post() makes
};

TEST_F(WrapperTest, CompletedTransferDeliversZeroEmptyDetailAndBody) {
  server_->setHandler([](const xpTestHttpServer::Recorded&, httplib::Response& answer) {
    answer.status = 503;
    answer.set_content("{\"retcode\":-1}", "application/json");
  });
  Response response;
  const FormFields form = {{"file", std::string(524288, '\x01')}};  // the copying overload
  wrapper_->postRequest("task-a", server_->url("/ftnup_v1/lumora"), HeaderMap(), "", trusting(90),
                        form, response.progress(), response.handler());
  ASSERT_TRUE(response.wait());
  EXPECT_EQ(response.code(), 0);
  EXPECT_EQ(response.detail(), "");
  EXPECT_EQ(response.body(), "{\"retcode\":-1}");
  EXPECT_EQ(response.sent(), response.total());
  EXPECT_GT(response.total(), 524288);
}

// A request goes out with the settings it was posted with, nothing the wrapper holds: the CA
// file decides at the server whether TLS verification passes, and the time limit is the one
// handed over.
TEST_F(WrapperTest, ARequestCarriesTheSettingsItWasPostedWith) {
  const xpTestTlsFiles stranger = xpTestTlsFiles::make();
  ASSERT_FALSE(stranger.caFile.empty());
  struct Row {
    const char* name;
    std::string caFile;
    uint32_t timeLimitSeconds;
    int32_t code;
    size_t arrived;  // at the server
  };
  const Row rows[] = {
      {"the server's CA", xpTestTlsFiles::shared().caFile, 47, 0, 1},
      {"another CA", stranger.caFile, 71, 100060, 0},
  };
  struct Seen {
    std::mutex lock;
    std::vector<std::pair<std::string, uint32_t>> posted;  // (CA file, time limit)
  };
  auto seen = std::make_shared<Seen>();
  mcpw::Request::observePostsForTesting([seen](const mcpw::Request& request) {
    std::lock_guard<std::mutex> lock(seen->lock);
    seen->posted.emplace_back(request.caFile(), request.timeLimitSeconds());
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server_->requests().size();
    RequestSettings settings = trusting(row.timeLimitSeconds);
    settings.caFile = row.caFile;
    Response response;
    wrapper_->postRequest("task-s", server_->url("/ftnup_v1/lumora"), HeaderMap(), "", settings,
                          {{"a", "b"}}, response.progress(), response.handler());
    ASSERT_TRUE(response.wait());
    EXPECT_EQ(response.code(), row.code);
    EXPECT_EQ(server_->requests().size(), before + row.arrived);
    std::lock_guard<std::mutex> lock(seen->lock);
    ASSERT_FALSE(seen->posted.empty());
    EXPECT_EQ(seen->posted.back(), std::make_pair(row.caFile, row.timeLimitSeconds));
  }
  mcpw::Request::observePostsForTesting({});
}

TEST_F(WrapperTest, TransportFailuresArriveAsOneHundredThousandPlusTheirCode) {
  stallServer();
  timeLimit_ = 1;
  Response timedOut;
  post("task-a", timedOut);
  ASSERT_TRUE(timedOut.wait());
  EXPECT_EQ(timedOut.code(), 100028);
  EXPECT_EQ(timedOut.body(), "");

  Response refused;
  post("task-a", refused, "https://127.0.0.1:1/ftnup_v1/lumora");
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.code(), 100007);
}

TEST_F(WrapperTest, CancelRequestsReachesEveryRequestOfItsTaskOnly) {
  stallServer();
  Response a1, a2, b1;
  post("task-a", a1);
  post("task-a", a2);
  post("task-b", b1);
  ASSERT_TRUE(server_->waitForRequests(3, 20s));
  wrapper_->cancelRequests("task-unknown");
  wrapper_->cancelRequests("task-a");
  ASSERT_TRUE(a1.wait());
  ASSERT_TRUE(a2.wait());
  EXPECT_EQ(a1.code(), 100110);
  EXPECT_EQ(a2.code(), 100110);
  EXPECT_EQ(a1.body(), "");
  EXPECT_EQ(b1.count(), 0);
  server_->release();
  ASSERT_TRUE(b1.wait());
  EXPECT_EQ(b1.code(), 0);
  // Each request ended exactly once: the cancelled ones not again when the server let go.
  EXPECT_EQ(a1.count(), 1);
  EXPECT_EQ(a2.count(), 1);
  EXPECT_EQ(b1.count(), 1);
}

// The first completion of a task must not hide the task's other requests from cancelRequests.
TEST_F(WrapperTest, CompletionForgetsOnlyTheRequestThatEnded) {
  // The handler holds the server's own pointer: server_ is empty while TearDown destroys it.
  xpTestHttpServer* const server = server_.get();
  server->setHandler([server](const xpTestHttpServer::Recorded& recorded, httplib::Response& answer) {
    if (recorded.target.find("slow") != std::string::npos) server->stallUntilReleased();
    answer.set_content("ok", "text/plain");
  });
  Response fast, slow;
  HeaderMap headers;
  wrapper_->postRequest("task-a", server_->url("/ftnup_v1/lumora"), headers, "slow=1",
                        trusting(90), {{"a", "b"}}, slow.progress(), slow.handler());
  ASSERT_TRUE(server_->waitForRequests(1, 20s));
  post("task-a", fast);
  ASSERT_TRUE(fast.wait());
  EXPECT_EQ(fast.code(), 0);
  wrapper_->cancelRequests("task-a");
  ASSERT_TRUE(slow.wait());
  EXPECT_EQ(slow.code(), 100110);
}

TEST_F(WrapperTest, ResetConnectionEndsEveryRegisteredRequest) {
  xpMultiCurlWrapper::resetConnection();  // nothing registered: nothing happens
  stallServer();
  std::vector<Response> responses(4);
  for (size_t i = 0; i < responses.size(); ++i) post("task-" + std::to_string(i % 2), responses[i]);
  ASSERT_TRUE(server_->waitForRequests(3, 20s));  // three connections; the fourth waits
  xpMultiCurlWrapper::resetConnection();
  for (auto& response : responses) {
    ASSERT_TRUE(response.wait());
    EXPECT_EQ(response.code(), 100110);
  }
  // Cancelling again reaches nobody.
  xpMultiCurlWrapper::resetConnection();
  wrapper_->cancelRequests("task-0");
  for (auto& response : responses) EXPECT_EQ(response.count(), 1);
}

TEST_F(WrapperTest, TransportLinesReachWriteLogAsInfoOfTheWrapperUnit) {
  // a second installation changes nothing
  xpMultiCurlWrapper::init();
  initCore();  // a fresh delegate: only the lines from here on
  Response response;
  post("task-a", response);
  ASSERT_TRUE(response.wait());
  bool found = false;
  for (const auto& line : delegate_->logs()) {
    if (line.text.find("debuginfo = ") == std::string::npos) continue;
    found = true;
    EXPECT_EQ(line.level, 2);
    EXPECT_EQ(line.sourceFile, "..\\xpImpl\\xpMultiCurlWrapper.cpp");
    EXPECT_EQ(line.format, "%s");
    EXPECT_EQ(line.text.rfind("func:mcpw::Session::getResult line:", 0), 0u) << line.text;
  }
  EXPECT_TRUE(found);
}

TEST_F(WrapperTest, PostAfterReleaseEndsAtOnceWith110) {
  stallServer();
  Response running;
  post("task-a", running);
  ASSERT_TRUE(server_->waitForRequests(1, 20s));
  xpMultiCurlWrapper::releaseSharedSession();

  Response late;
  post("task-a", late);
  EXPECT_EQ(late.count(), 1);  // ended inside postRequest
  EXPECT_EQ(late.code(), 100110);
  EXPECT_EQ(late.body(), "");
  auto another = std::make_shared<xpMultiCurlWrapper>();  // does not bring the session back
  Response later;
  another->postRequest("task-a", server_->url("/x"), HeaderMap(), "", trusting(90), {{"a", "b"}},
                       later.progress(), later.handler());
  EXPECT_EQ(later.code(), 100110);

  // The request in flight keeps the released session until it ends.
  server_->release();
  ASSERT_TRUE(running.wait());
  EXPECT_EQ(running.code(), 0);
  // The requests refused at once were not answered a second time meanwhile.
  EXPECT_EQ(late.count(), 1);
  EXPECT_EQ(later.count(), 1);
  EXPECT_EQ(running.count(), 1);

  xpMultiCurlWrapperTestPeer::reopenSharedSession();
  wrapper_ = std::make_shared<xpMultiCurlWrapper>();
  Response reopened;
  post("task-a", reopened);
  ASSERT_TRUE(reopened.wait());
  EXPECT_EQ(reopened.code(), 0);
}

// While the answer is awaited libcurl reports the same count on every loop pass; a handler
// hears each count once, and the last it hears is the whole body.
TEST_F(WrapperTest, ProgressHandlerHearsOnlyCountsThatMoved) {
  stallServer();
  auto seen = std::make_shared<std::vector<std::pair<int64_t, int64_t>>>();
  auto seenLock = std::make_shared<std::mutex>();
  Response response;
  wrapper_->postRequest(
      "task-p", server_->url("/ftnup_v1/lumora"), HeaderMap(), "", trusting(90),
      {{"data", std::string(300000, 'p')}},
      [seen, seenLock](int64_t sent, int64_t total) {
        std::lock_guard<std::mutex> lock(*seenLock);
        seen->emplace_back(sent, total);
      },
      response.handler());
  ASSERT_TRUE(server_->waitForRequests(1, 20s));
  // A few loop passes with nothing new to send, each of which reports the same count.
  const uint64_t passes = xpMultiCurlWrapperTestPeer::sharedSessionPasses();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (xpMultiCurlWrapperTestPeer::sharedSessionPasses() < passes + 3 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(xpMultiCurlWrapperTestPeer::sharedSessionPasses(), passes + 3);
  server_->release();
  ASSERT_TRUE(response.wait());
  EXPECT_EQ(response.code(), 0);
  std::lock_guard<std::mutex> lock(*seenLock);
  ASSERT_FALSE(seen->empty());
  for (size_t i = 1; i < seen->size(); ++i) EXPECT_NE((*seen)[i].first, (*seen)[i - 1].first) << i;
  EXPECT_EQ(seen->back().first, seen->back().second);
  EXPECT_GT(seen->back().second, 300000);
}

// A server whose answer never ends, or is far larger than any answer of the protocol, costs
// the client a bounded buffer: the request ends with CURLE_WRITE_ERROR instead of the body.
TEST_F(WrapperTest, AnswerBodiesPastTheLimitEndTheRequestWithWriteError) {
  const size_t limit = mcpw::Request::kMaxResponseBodyBytes;
  const struct {
    const char* name;
    bool endless;       // chunked, written until the client goes away
    size_t length;      // otherwise a body of this declared length
    int32_t code;
  } cases[] = {
      {"endless body", true, 0, 100023},
      {"200 MB answer", false, 200u << 20, 100023},
      {"one byte past the limit", false, limit + 1, 100023},
      {"exactly the limit", false, limit, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool endless = c.endless;
    const size_t length = c.length;
    server_->setHandler([endless, length](const xpTestHttpServer::Recorded&,
                                          httplib::Response& answer) {
      const auto fill = [](size_t, size_t want, httplib::DataSink& sink) {
        static const std::string chunk(64 * 1024, ' ');
        return sink.write(chunk.data(), std::min(want, chunk.size()));
      };
      if (endless) {
        answer.set_chunked_content_provider(
            "application/json", [fill](size_t offset, httplib::DataSink& sink) {
              return fill(offset, 64 * 1024, sink);
            });
      } else {
        answer.set_content_provider(length, "application/json",
                                    [fill](size_t offset, size_t want, httplib::DataSink& sink) {
                                      return fill(offset, want, sink);
                                    });
      }
    });
    Response response;
    post("task-bound", response);
    ASSERT_TRUE(response.wait(60s));
    EXPECT_EQ(response.code(), c.code);
    EXPECT_EQ(response.body().size(), c.code == 0 ? limit : 0u);
  }
}

}  // namespace
