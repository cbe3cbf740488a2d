/*
 * Runs an httplib server on a thread of its own and passes its POST, PUT and GET requests to
 * handle(), which reads the body, records the request and then runs the test's handler. Handlers
 * run on httplib's threads while tests set flags and wait, so the two sides meet through lock_ and
 * changed_. Construction returns once the server is listening; destruction wakes stalled handlers
 * before it stops the server and joins the thread.
 */
#include "support/xpTestHttpServer.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/xpTestTlsFiles.h"

xpTestHttpServer::xpTestHttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

xpTestHttpServer::xpTestHttpServer(const std::string& certPemPath, const std::string& keyPemPath)
    : server_(std::make_unique<httplib::SSLServer>(certPemPath.c_str(), keyPemPath.c_str())),
      tls_(true) {
  start();
}

std::unique_ptr<xpTestHttpServer> xpTestHttpServer::https() {
  const xpTestTlsFiles& tls = xpTestTlsFiles::shared();
  return std::make_unique<xpTestHttpServer>(tls.certFile, tls.keyFile);
}

void xpTestHttpServer::start() {
  // Checked before the thread exists, so this throw leaves nothing running.
  if (!server_->is_valid()) throw std::runtime_error("test server: invalid TLS identity");
  auto route = [this](const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader) { handle(request, response, &reader); };
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response, nullptr);
  });
  server_->set_payload_max_length(64u << 20);
  // An answer goes out as two writes (head, body); without this the second waits for the
  // client's delayed acknowledgement, some 40 ms a request on a kept-alive connection.
  server_->set_tcp_nodelay(true);
  // One request per connection: a kept-alive connection of a client that outlives the server
  // (the shared upload session does) would hold the server's shutdown for its idle timeout.
  server_->set_keep_alive_max_count(1);
  // Binding happens before the thread starts, so port_ is set before any request can arrive.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() does nothing until the listen loop runs: a server stopped before then
  // would leave its thread in accept() for ever, and the destructor's join with it.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) throw std::runtime_error("test server: did not start listening");
}

xpTestHttpServer::~xpTestHttpServer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Set under the lock so that a handler about to wait cannot miss the wake-up, and before
    // stop(): the join below waits for running handlers, and a stalled one would otherwise hold it
    // until its limit, 30 s by default.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string xpTestHttpServer::url(const std::string& path, const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void xpTestHttpServer::keepConnectionsAlive() {
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(5);
}

void xpTestHttpServer::setReadTimeout(std::chrono::seconds limit) {
  server_->set_read_timeout(static_cast<time_t>(limit.count()));
}

void xpTestHttpServer::dropContents() {
  std::lock_guard<std::mutex> lock(lock_);
  dropContents_ = true;
}

void xpTestHttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(lock_);
  handler_ = std::move(handler);
}

bool xpTestHttpServer::stallUntilReleased(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(lock_);
  // released_ is never cleared, so after one release() later stalls return true at once. A timeout
  // and a server stop both give false.
  changed_.wait_for(lock, limit, [this] { return released_ || stopping_; });
  return released_;
}

void xpTestHttpServer::release() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<xpTestHttpServer::Recorded> xpTestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

bool xpTestHttpServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(lock_);
  // started_ goes up after the body has been read, so a request still sending its body does not
  // count yet.
  return changed_.wait_for(lock, limit, [&] { return started_ >= count; });
}

void xpTestHttpServer::handle(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader) {
  bool drop;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Read once per request, so a dropContents() call halfway through a body does not leave it
    // partly recorded. The lock is let go before the body is read, which can take as long as the
    // client likes to send.
    drop = dropContents_;
  }
  Recorded recorded;
  recorded.method = request.method;
  recorded.target = request.target;
  recorded.path = request.path;
  recorded.headers = request.headers;
  if (reader != nullptr && request.is_multipart_form_data()) {
    (*reader)(
        [&](const httplib::MultipartFormData& part) {
          // httplib announces a part before it delivers that part's bytes, so parts.back() below
          // is the part the data belongs to.
          recorded.parts.push_back(Part{part.name, part.filename, part.content_type, {}});
          return true;
        },
        [&](const char* data, size_t length) {
          if (!drop) recorded.parts.back().content.append(data, length);
          return true;
        });
  } else if (reader != nullptr) {
    (*reader)([&](const char* data, size_t length) {
      if (!drop) recorded.body.append(data, length);
      return true;
    });
  }
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(lock_);
    requests_.push_back(recorded);
    ++started_;
    // Copied so that it runs without the lock: a handler may call stallUntilReleased(), which
    // takes lock_ itself and would deadlock. A setHandler() call from here on affects later
    // requests only.
    handler = handler_;
  }
  changed_.notify_all();
  if (handler) {
    handler(recorded, response);
  } else {
    response.status = 200;
  }
}
