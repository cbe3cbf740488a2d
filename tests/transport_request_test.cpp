// mcpw::Request against a real local server: what goes on the wire (form parts, headers,
// query, raw bodies), what comes back (status-independent result and body), and the
// failures libcurl reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "support/xpHttpsFixture.h"
#include "support/xpRequestProbe.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "support/xpTinyProxy.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using namespace std::chrono_literals;

// Shared setup for tests that run one transfer at a time against the local HTTPS server that the
// base fixture holds in server_. A test builds a request on session_, posts it, blocks on its
// probe until the done callback has run, and only then reads the two records of the transfer: what
// the server received and the request's own debug trace. Posting returns before the transfer ends,
// so anything read before waitDone() may still be changing.
class RequestTest : public xpHttpsFixture {
 protected:
  void SetUp() override {
    xpHttpsFixture::SetUp();
    // gtest builds a new fixture object for each test, so no session or leftover transfer carries
    // over from one test to the next.
    session_ = std::make_shared<mcpw::Session>(3);
  }

  // Returns the request without posting it, so that a test can still set options on its easy
  // handle. The caFile argument replaces the one trusting() filled in, which is how a test makes
  // the server untrusted.
  std::shared_ptr<mcpw::Request> makeForm(
      const xpRequestProbe& probe, const FormFields& form, const std::string& url,
      const std::string& caFile = xpTestTlsFiles::shared().caFile) {
    RequestSettings settings = trusting(20);
    settings.caFile = caFile;
    return std::make_shared<mcpw::Request>(session_, settings, url, HeaderMap(), "", form,
                                           probe.progress(), probe.body(), probe.done());
  }

  // Builds and posts in one step. Callers that need the debug trace must keep the returned
  // pointer, because the trace is read from the request; the others may drop it, since the session
  // holds its own reference while the transfer runs.
  std::shared_ptr<mcpw::Request> postForm(const xpRequestProbe& probe, const FormFields& form,
                                          const HeaderMap& headers = {},
                                          const std::string& query = "",
                                          const std::string& path = "/upload",
                                          uint32_t timeout = 20) {
    auto request = std::make_shared<mcpw::Request>(session_, trusting(timeout),
                                                   server_->url(path), headers, query, form,
                                                   probe.progress(),
                                                   probe.body(), probe.done());
    request->postForm();
    return request;
  }

  std::shared_ptr<mcpw::Session> session_;
};

// Every byte value once, from 0 to 255, so a field holding it shows up text handling that stops at
// a NUL, rewrites line ends or alters bytes above 127.
std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(RequestTest, FormFieldsArriveAsPlainPartsWithExactBytes) {
  // Fills a buffer with a sequence that repeats only every 251 bytes: with step 7, index 35 gives
  // 245 and index 36 gives 252 % 251 = 1. As 251 is prime and shares no factor with power-of-two
  // buffer sizes, a block that is lost, repeated or moved changes the content.
  auto pattern = [](size_t size, int step) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * step % 251);
    return bytes;
  };
  const std::string stretch = pattern(524288, 131);
  // Small fields travel as copies and large ones are read in place: both kinds, either side
  // of the 64 KiB line between them, in any order.
  const FormFields form = {{"json", "{\"cmd\":247161}"},
                           {"nul", std::string("a\0b\0", 4)},
                           {"bytes", allBytes()},
                           {"empty", ""},
                           {"copied", pattern(65536, 7)},
                           {"inplace", pattern(65537, 11)},
                           {"file", stretch},
                           {"after", "tail"}};
  xpRequestProbe probe;
  postForm(probe, form);
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), 0);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& parts = requests[0].parts;
  // Has to stop the test on a mismatch, because the loop below indexes parts by the form's
  // positions.
  ASSERT_EQ(parts.size(), form.size());
  for (size_t i = 0; i < form.size(); ++i) {
    SCOPED_TRACE(form[i].first);
    EXPECT_EQ(parts[i].name, form[i].first);
    EXPECT_EQ(parts[i].content, form[i].second);
    // No filename even for the large field named "file": it is sent as an ordinary form value and
    // not as a file upload.
    EXPECT_EQ(parts[i].filename, "");
    EXPECT_EQ(parts[i].contentType, "");
  }
  EXPECT_EQ(probe.lastUploaded(), probe.lastUploadTotal());
  // The total covers the whole multipart body, so it exceeds the largest field by the other
  // fields, the part headers and the boundaries.
  EXPECT_GT(probe.lastUploadTotal(), static_cast<int64_t>(stretch.size()));
}

// A lent field (a slice's stretch in a pooled buffer) goes out after the form's own fields,
// byte for byte, and its owner stays held while the request lives, though the caller let go.
TEST_F(RequestTest, LentFieldsFollowTheFormAndTheirOwnerIsHeld) {
  // The two lent fields fall on either side of the 64 KiB line: 300000 bytes here and 256 in the
  // small one.
  auto stretch = std::make_shared<std::string>(300000, '\0');
  for (size_t i = 0; i < stretch->size(); ++i) (*stretch)[i] = static_cast<char>(i * 13 % 251);
  // A separate copy for the later comparison; holding the shared string itself would keep its
  // owner alive and spoil the expiry checks.
  const std::string expected = *stretch;
  auto small = std::make_shared<std::string>(allBytes());
  // Watches the owner without holding it, so expired() turns true once the last real reference is
  // gone.
  const std::weak_ptr<const void> stretchOwner = stretch;
  LentFields lent{{"data", {stretch, stretch->data(), stretch->size()}},
                  {"small", {small, small->data(), small->size()}}};
  // From here on only the entries in lent own the buffers, and these are moved into the request
  // below.
  stretch.reset();
  small.reset();

  // The server takes in the request but holds back its answer, so the first ownership check
  // happens while the transfer is certainly unfinished.
  stallServer();
  xpRequestProbe probe;
  auto request = std::make_shared<mcpw::Request>(
      session_, trusting(20), server_->url("/upload"), HeaderMap(), "",
      FormFields{{"json", "{}"}}, probe.progress(), probe.body(), probe.done(), std::move(lent));
  request->postForm();
  ASSERT_TRUE(server_->waitForRequests(1, 10s));
  EXPECT_FALSE(stretchOwner.expired());
  server_->release();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), 0);

  const auto parts = server_->requests().at(0).parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "json");
  EXPECT_EQ(parts[1].name, "data");
  EXPECT_EQ(parts[1].content, expected);
  EXPECT_EQ(parts[2].name, "small");
  EXPECT_EQ(parts[2].content, allBytes());
  // The transfer has ended, but the request object is still held here, and with it the lent
  // buffer.
  EXPECT_FALSE(stretchOwner.expired());
  request.reset();  // the session lets go of its own reference once it has cleared the request
  // The session drops its reference on its own thread at a moment this test cannot see, so it
  // polls, for at most 1000 × 10 ms = 10 seconds.
  for (int i = 0; i < 1000 && !stretchOwner.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stretchOwner.expired());
}

TEST_F(RequestTest, HeadersGoOutInCaseInsensitiveOrderWithEmptyValuesKept) {
  HeaderMap headers;
  headers["x-zeta"] = "last";
  headers["X-Alpha"] = "first";
  // Same key as the line above under case-insensitive comparison: the value is replaced while the
  // first spelling stays, hence "X-Alpha: replaced" in the trace.
  headers["x-alpha"] = "replaced";
  headers["X-Empty"] = "";
  headers["Content-Type"] = "multipart/form-data";
  xpRequestProbe probe;
  auto request = postForm(probe, {{"a", "b"}}, headers);
  ASSERT_TRUE(probe.waitDone());

  const auto recorded = server_->requests().at(0);
  EXPECT_EQ(recorded.headers.count("X-Alpha"), 1u);
  EXPECT_EQ(recorded.headers.find("X-Alpha")->second, "replaced");

  // The trace holds the header block exactly as sent (the server drops empty headers).
  const std::string& trace = request->debugTrace();
  const size_t alpha = trace.find("X-Alpha: replaced\r\n");
  // libcurl takes "Name:" with nothing after it as an order to leave the header out, and sends an
  // empty one only when given "Name;". Finding this line shows that the empty entry was handed
  // over in the second form.
  const size_t empty = trace.find("X-Empty:\r\n");
  // Either spelling of the name is accepted, since only its position matters here.
  const size_t zeta = trace.find("X-Zeta: last\r\n") == std::string::npos
                          ? trace.find("x-zeta: last\r\n")
                          : trace.find("X-Zeta: last\r\n");
  // These checks must come before the order checks: npos is the largest size_t, so a missing last
  // header would otherwise pass as coming after the others.
  ASSERT_NE(alpha, std::string::npos) << trace;
  ASSERT_NE(empty, std::string::npos) << trace;
  ASSERT_NE(zeta, std::string::npos) << trace;
  EXPECT_LT(alpha, empty);
  EXPECT_LT(empty, zeta);
}

// libcurl asks large bodies for "Expect: 100-continue" unless the caller names the header.
TEST_F(RequestTest, ExpectHeaderFollowsTheCallersEntry) {
  struct Case {
    const char* name;
    bool named;
    std::string value;
    std::string sentLine;  // empty: no Expect line at all
  };
  const Case cases[] = {
      {"not named: libcurl's own", false, "", "Expect: 100-continue\r\n"},
      {"blank value: none at all", true, " ", ""},
      {"empty value: empty header", true, "", "Expect:\r\n"},
  };
  // 2 << 20 is 2 MiB, large enough for libcurl to add its own Expect header when none is named.
  const FormFields big = {{"file", std::string(2 << 20, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderMap headers;
    if (c.named) headers["Expect"] = c.value;
    // The server's list grows over the rows, so the count taken before posting is the index of
    // this row's request.
    const size_t before = server_->requests().size();
    xpRequestProbe probe;
    auto request = postForm(probe, big, headers);
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.code(), 0);
    const std::string& trace = request->debugTrace();
    if (c.sentLine.empty()) {
      EXPECT_EQ(trace.find("Expect"), std::string::npos) << trace;
    } else {
      EXPECT_NE(trace.find(c.sentLine), std::string::npos) << trace;
    }
    const auto recorded = server_->requests().at(before);
    ASSERT_EQ(recorded.parts.size(), 1u);
    // Whichever way the header is handled, the full 2 MiB must arrive.
    EXPECT_EQ(recorded.parts[0].content.size(), big[0].second.size());
  }
}

TEST_F(RequestTest, QueryIsJoinedWithOneQuestionMark) {
  struct Case {
    const char* name;
    std::string path;
    std::string query;
    std::string target;
  };
  // The query is appended after a "?" without looking at the URL, so "/p?x=1" with "y=2" gives
  // "/p?x=1?y=2". An empty query adds no "?" at all.
  const Case cases[] = {
      {"no query", "/ftnup_v1/lumora", "", "/ftnup_v1/lumora"},
      {"query", "/ftnup_v1/lumora", "ver=1&flag", "/ftnup_v1/lumora?ver=1&flag"},
      {"url already has one", "/p?x=1", "y=2", "/p?x=1?y=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpRequestProbe probe;
    auto request = postForm(probe, {{"a", "b"}}, {}, c.query, c.path);
    ASSERT_TRUE(probe.waitDone());
    // Matching through " HTTP/1.1" pins the end of the target, so a stray trailing "?" would not
    // go unnoticed.
    const std::string line = "POST " + c.target + " HTTP/1.1\r\n";
    EXPECT_NE(request->debugTrace().find("s:[" + line), std::string::npos)
        << request->debugTrace();
  }
}

TEST_F(RequestTest, HttpErrorStatusEndsWithZeroAndItsBody) {
  server_->setHandler([](const xpTestHttpServer::Recorded&, httplib::Response& response) {
    response.status = 500;
    // The length is given because the text holds a NUL: 6 bytes, the NUL and 4 more make 11.
    // Without it the string would end at "broken".
    response.set_content(std::string("broken\0body", 11), "text/plain");
  });
  xpRequestProbe probe;
  postForm(probe, {{"a", "b"}});
  ASSERT_TRUE(probe.waitDone());
  // The code tells only whether the transfer worked; a 500 answer was received in full, so it
  // counts as 0 and the caller must judge the body.
  EXPECT_EQ(probe.code(), 0);
  EXPECT_EQ(probe.responseBody(), std::string("broken\0body", 11));
  EXPECT_TRUE(probe.bodyBeforeDone());
}

// Reports go over plain HTTP, as the library sends them: a report request carries no CA file.
TEST_F(RequestTest, ReportRequestPostsItsRawBody) {
  // A separate plain HTTP server, as the fixture's own speaks HTTPS.
  xpTestHttpServer endpoint;
  // 11 bytes of JSON, a NUL and 4 bytes of "tail" make 16; the bytes after the NUL show that the
  // body is sent by length.
  const std::string body = std::string("{\"count\":1}\0tail", 16);
  HeaderMap headers;
  headers["Expect"] = "";
  headers["Content-Type"] = "text/plain";
  xpRequestProbe probe;
  // This constructor takes no form and no progress or body callback, so the done callback is all
  // the probe hears.
  auto request = std::make_shared<mcpw::Request>(session_, 20u, endpoint.url("/lumora?op=all"),
                                                 headers, body, probe.done());
  request->postData();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), 0);
  const auto recorded = endpoint.requests().at(0);
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/lumora?op=all");
  EXPECT_EQ(recorded.body, body);
  EXPECT_EQ(recorded.headers.find("Content-Type")->second, "text/plain");
}

TEST_F(RequestTest, StallingServerEndsWithTimeout) {
  stallServer();
  xpRequestProbe probe;
  // A limit of 1 in place of the usual 20, so that the timeout comes quickly.
  postForm(probe, {{"a", "b"}}, {}, "", "/upload", 1);
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), CURLE_OPERATION_TIMEDOUT);
  // Released only after the result is in; an earlier release would let the server answer and the
  // request end with 0.
  server_->release();
}

// A bound socket that never listens: connecting to it is refused.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port comes back in network byte order and is converted before it goes into a URL.
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  // Kept open for the object's lifetime so that the port stays taken and no other program can
  // start listening on it. The object must therefore outlive the request that uses it.
  int fd_;
  int port_ = 0;
};

TEST_F(RequestTest, RefusedConnectionEndsWithConnectFailure) {
  RefusingPort refusing;
  xpRequestProbe probe;
  makeForm(probe, {{"a", "b"}}, "https://127.0.0.1:" + std::to_string(refusing.port()) + "/upload")
      ->postForm();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.code(), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(probe.doneCount(), 1);
}

// The server is trusted only through the request's CA file, for the names its certificate
// holds.
TEST_F(RequestTest, TlsVerificationRejectsUnknownCaAndWrongName) {
  // A second, freshly made set of TLS files, whose CA did not sign the certificate the server
  // presents.
  const xpTestTlsFiles other = xpTestTlsFiles::make();
  ASSERT_FALSE(other.caFile.empty());
  struct Case {
    const char* name;
    std::string caFile;
    std::string host;
    int code;
  };
  const Case cases[] = {
      {"trusted by IP", xpTestTlsFiles::shared().caFile, "127.0.0.1", CURLE_OK},
      {"trusted by name", xpTestTlsFiles::shared().caFile, "localhost", CURLE_OK},
      {"unknown CA", other.caFile, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
      {"name not in the certificate", xpTestTlsFiles::shared().caFile, "wrong.example",
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpRequestProbe probe;
    auto request = makeForm(probe, {{"a", "b"}}, server_->url("/upload", c.host), c.caFile);
    // Only the name differs: it still reaches this server on 127.0.0.1.
    const std::string pin = c.host + ":" + std::to_string(server_->port()) + ":127.0.0.1";
    // libcurl keeps the pointer and does not copy the list, so it may be freed only after the done
    // callback, at the end of the loop body.
    curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
    // Must be set before posting, since afterwards the handle is in use on the session's thread.
    curl_easy_setopt(request->easyHandle(), CURLOPT_RESOLVE, resolve);
    request->postForm();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.code(), c.code);
    curl_slist_free_all(resolve);
  }
}

TEST_F(RequestTest, CredentialValuesNeverReachTheTraceOrTheLog) {
  TestDelegate::forbidInLogs("header-secret-1");
  TestDelegate::forbidInLogs("query-secret-2");
  HeaderMap headers;
  headers["Authorization"] = "Bearer header-secret-1";
  // Begins like the masked header but is another one; its value must stay readable, so masking has
  // to compare the whole name.
  headers["authorization-hint"] = "visible";
  xpRequestProbe probe;
  // The key stands between two other parameters to show that masking stops at the next "&" and
  // leaves "x=y" alone.
  auto request = postForm(probe, {{"a", "b"}}, headers, "cmd=1&uploadkey=query-secret-2&x=y");
  ASSERT_TRUE(probe.waitDone());
  // The server must still get the real values: masking touches the record of the request and not
  // the request itself.
  EXPECT_EQ(server_->requests().at(0).headers.find("Authorization")->second,
            "Bearer header-secret-1");
  EXPECT_NE(server_->requests().at(0).target.find("uploadkey=query-secret-2"), std::string::npos);

  const std::string& trace = request->debugTrace();
  EXPECT_NE(trace.find("Authorization: ******"), std::string::npos) << trace;
  EXPECT_NE(trace.find("authorization-hint: visible"), std::string::npos) << trace;
  EXPECT_NE(trace.find("uploadkey=******&x=y"), std::string::npos) << trace;
  for (const char* secret : {"header-secret-1", "query-secret-2"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(trace.find(secret), std::string::npos);
    EXPECT_EQ(delegate_->countLogText(secret), 0u);
  }
  // Proves that the trace was logged at all; with no such line the zero counts above would mean
  // nothing.
  EXPECT_GT(delegate_->countLogText("debuginfo = "), 0u);
}

// HTTPS through tinyproxy's CONNECT tunnel with Basic authentication; the password travels
// base64-encoded in Proxy-Authorization and must never show in the trace or the log.
TEST_F(RequestTest, ProxyWithBasicAuthAndCredentialsKeptOutOfTheLog) {
  const std::string password = "proxy-pass-secret-9";
  TestDelegate::forbidInLogs(password);
  TestDelegate::forbidInLogs("wrong-pass-secret-8");
  xpTinyProxy proxy("proxyuser", password);
  // Without a running proxy, both rows would fail for a reason that has nothing to do with the
  // password.
  ASSERT_TRUE(proxy.running()) << proxy.logText();
  struct Case {
    const char* name;
    std::string password;
    int code;
  };
  // With the wrong password the proxy refuses the CONNECT, so no tunnel opens and libcurl reports
  // CURLE_RECV_ERROR.
  const Case cases[] = {
      {"right password", password, CURLE_OK},
      {"wrong password", "wrong-pass-secret-8", CURLE_RECV_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_->requests().size();
    ProxyInfo info{"127.0.0.1", static_cast<uint32_t>(proxy.port()), "proxyuser", c.password};
    xpRequestProbe probe;
    auto request = std::make_shared<mcpw::Request>(session_, trusting(20, info),
                                                   server_->url("/upload"), HeaderMap(), "",
                                                   FormFields{{"a", "b"}},
                                                   probe.progress(), probe.body(), probe.done());
    request->postForm();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_EQ(probe.code(), c.code) << proxy.logText();
    // The server sees one more request only when the tunnel opened; a refused login must not fall
    // back to a direct connection.
    EXPECT_EQ(server_->requests().size(), before + (c.code == CURLE_OK ? 1u : 0u));
    const std::string& trace = request->debugTrace();
    // The plain-text search below would miss the base64 form, so the masked header is checked for
    // on its own.
    EXPECT_NE(trace.find("Proxy-Authorization: ******"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(c.password), std::string::npos);
    EXPECT_EQ(delegate_->countLogText(c.password), 0u);
  }
}

}  // namespace
