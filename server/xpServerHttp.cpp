#include "server/xpServerHttp.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "common/xpJson.h"
#include "server/xpOpenSslHandles.h"

namespace {

using Server = xpReferenceServer;

int bindPort(httplib::Server& s, const std::string& address, int port) {
  if (port > 0) return s.bind_to_port(address, port) ? port : -1;
  return s.bind_to_any_port(address);
}

bool runLoop(httplib::Server& s, std::thread& t) {
  t = std::thread([&s] { s.listen_after_bind(); });
  // stop() before the accept loop runs would be lost, so wait (bounded) for it.
  for (int i = 0; i < 1000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return s.is_running();
}

}  // namespace

xpServerHttp::xpServerHttp(const xpReferenceServer::Options& options, xpServerEndpoints& endpoints)
    : options_(options), endpoints_(endpoints) {}

xpServerHttp::~xpServerHttp() { stop(); }

void xpServerHttp::configure(httplib::Server& s) const {
  const int threads = std::max(4, options_.threadCount);
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(5);
  s.set_read_timeout(10);
  s.set_write_timeout(10);
  s.set_tcp_nodelay(true);
  // httplib's own check sees only Content-Length; the handlers apply the bound per kind.
  s.set_payload_max_length(std::max(options_.maxBodyBytes, options_.maxControlBodyBytes));
  // Errors httplib answers itself (unknown path, bad request line) still carry a retcode;
  // a 500 stays bare, since that is what the 500 fault means.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 500 || !res.body.empty() || res.content_length_ > 0) return;
    const int rc = res.status == 413 ? Server::kRetTooLarge : Server::kRetMalformed;
    res.set_content(xpJson(xpJson::object{{"retcode", rc}, {"retmsg", "bad request"}}).dump(),
                    "application/json");
  });
}

bool xpServerHttp::start(const xpTlsIdentity* identity, std::string* error) {
  auto fail = [error](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (!identity) {
    https_ =
        std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
  } else {
    xpX509Ptr cert;
    xpPkeyPtr key;
    // The TLS context takes references of its own; ours go at the end of this block.
    if (identity->serverCredentials(cert, key))
      https_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  }
  if (!https_ || !https_->is_valid()) return fail("cannot set up TLS with the certificate");

  configure(*https_);
  // httplib parses a multipart body itself, copying it byte by byte, whenever the request
  // says multipart/form-data; hiding the type makes it hand over the raw body, which
  // xpMultipartForm splits in place. The Request is a mutable object httplib passes as
  // const, so changing its headers here is well defined.
  https_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto it = headers.find("Content-Type");
    if (it != headers.end()) {
      std::string type = it->second;
      headers.erase(it);
      headers.emplace("Content-Type", "application/octet-stream");
      headers.emplace(xpServerEndpoints::kMultipartHeader, std::move(type));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  for (const char* path : {Server::kPathV1, Server::kPathTest}) {
    https_->Post(path, [this, path](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
      endpoints_.handleUpload(req, res, reader, path);
    });
  }
  https_->Post(Server::kSinkPath, [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
    endpoints_.handleSink(req, res, reader);
  });

  httpsPort_ = bindPort(*https_, options_.bindAddress, options_.httpsPort);
  if (httpsPort_ <= 0) return fail("cannot bind the HTTPS port");
  if (options_.reportPort >= 0) {
    reports_ = std::make_unique<httplib::Server>();
    configure(*reports_);
    reports_->Post(Server::kReportPath, [this](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
      endpoints_.handleReport(req, res, reader);
    });
    reportPort_ = bindPort(*reports_, options_.bindAddress, options_.reportPort);
    if (reportPort_ <= 0) return fail("cannot bind the report port");
  }
  if (!runLoop(*https_, httpsThread_)) return fail("HTTPS server did not start");
  if (reports_ && !runLoop(*reports_, reportThread_)) return fail("report server did not start");
  return true;
}

void xpServerHttp::stop() {
  if (https_) https_->stop();
  if (reports_) reports_->stop();
  if (httpsThread_.joinable()) httpsThread_.join();
  if (reportThread_.joinable()) reportThread_.join();
}
