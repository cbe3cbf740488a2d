// xpTestHttpServer: a local HTTP or HTTPS server on 127.0.0.1 (a port picked by the kernel)
// for transport and upload tests. Every request is recorded with its headers, raw target and
// multipart parts in wire order; the answer comes from a handler the test sets (200 with an
// empty body by default). A handler may stall until release() or the server's destruction,
// so that tests can hold transfers open without sleeping.
//
// Thread-safety: all operations may be called from any thread; handlers run on the server's
// worker threads.
#pragma once

#include <httplib.h>  // with the flags of Debian's split build, through the xpserver target

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class xpTestHttpServer {
 public:
  struct Part {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
  };
  struct Recorded {
    std::string method;
    std::string target;  // path and query exactly as sent
    std::string path;
    httplib::Headers headers;
    std::string body;          // raw body of a non-multipart request
    std::vector<Part> parts;   // multipart parts in wire order
  };
  using Handler = std::function<void(const Recorded&, httplib::Response&)>;

  // Plain HTTP.
  xpTestHttpServer();
  // HTTPS with the certificate chain and key in PEM files.
  xpTestHttpServer(const std::string& certPemPath, const std::string& keyPemPath);
  // HTTPS with the process's shared test identity (xpTestTlsFiles::shared()).
  static std::unique_ptr<xpTestHttpServer> https();
  ~xpTestHttpServer();

  xpTestHttpServer(const xpTestHttpServer&) = delete;
  xpTestHttpServer& operator=(const xpTestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://<host>:<port>" (host defaults to 127.0.0.1).
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  void setHandler(Handler handler);
  // Call before the first request: connections stay open for further requests (5 s idle),
  // and the destructor then waits for idle kept-alive connections to time out.
  void keepConnectionsAlive();
  // Call before the first request: how long a connection may send nothing in the middle of a
  // request before the server gives up on it (5 s by default).
  void setReadTimeout(std::chrono::seconds limit);
  // Multipart contents and raw bodies are read and dropped instead of recorded (a sink for
  // large transfers); the parts keep their names.
  void dropContents();
  // Waits (bounded) inside a handler until release() or the server stops; true if released.
  bool stallUntilReleased(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void release();

  std::vector<Recorded> requests() const;
  // Waits until at least count requests have begun (before their handler runs).
  bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;

 private:
  void start();
  void handle(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader* reader);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool tls_ = false;
  std::thread thread_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Handler handler_;                // guarded by lock_
  std::vector<Recorded> requests_;  // guarded by lock_
  size_t started_ = 0;             // guarded by lock_
  bool released_ = false;          // guarded by lock_
  bool stopping_ = false;          // guarded by lock_
  bool dropContents_ = false;      // guarded by lock_
};
