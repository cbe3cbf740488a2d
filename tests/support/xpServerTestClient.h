// xpServerTestClient: speaks the upload protocol to an xpReferenceServer by hand, with
// cpp-httplib's TLS client verifying the server against the CA the server generated. The
// server's tests use it instead of the library's transport, so a fault in one cannot hide
// a fault in the other.
//
// `xpTestFile` is a file image with the block states a client would send. Not thread-safe:
// use one client per thread.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/xpJson.h"
#include "server/xpReferenceServer.h"

struct xpTestFile {
  std::string bytes;
  std::vector<std::string> states;  // per block; the digest last
  std::string digest() const { return states.back(); }
  int64_t size() const { return static_cast<int64_t>(bytes.size()); }
  // `size` pseudo-random bytes from `seed`.
  static xpTestFile make(size_t size, uint32_t seed);
};

class xpServerTestClient {
 public:
  static constexpr int64_t kBlock = 524288;

  struct ControlOptions {
    std::string key;          // empty = the right key
    bool withData = true;     // carry a small file in "data"
    bool testPath = false;    // "/ftnup_test/lumora"
  };

  explicit xpServerTestClient(const xpReferenceServer& server);

  // Percent-encodes every byte outside [A-Za-z0-9-._~].
  static std::string urlEncode(const std::string& text);
  // "cmd" first, then the common members the library sends.
  static std::string query(const std::string& cmd, int64_t uin,
                           const std::vector<std::pair<std::string, std::string>>& extra = {});
  // The "jsoncreate" text of a file.
  static std::string jsonCreate(const xpTestFile& file, const std::string& key);
  // The path and query of a data packet (cmd 247161) on the v1 path.
  static std::string dataPath(int64_t uin);
  // The "json" text of a data packet: the block at `offset` on `channel`, with `ex`.
  static std::string dataJson(int64_t channel, int64_t offset, const std::string& ukeyid,
                              const std::string& ex = "");

  // A raw POST of form fields to a path with query; null result on transport failure.
  httplib::Result post(const std::string& pathAndQuery,
                       const std::vector<std::pair<std::string, std::string>>& fields);
  // POST and parse; a transport failure or non-JSON body gives null.
  xpJson postJson(const std::string& pathAndQuery,
                  const std::vector<std::pair<std::string, std::string>>& fields);

  xpJson control(int64_t uin, const xpTestFile& file, const ControlOptions& options);
  xpJson control(int64_t uin, const xpTestFile& file) { return control(uin, file, ControlOptions()); }
  xpJson addChannel(int64_t uin, const std::string& ukeyid, int count = 4);
  // The block at `offset` of `file` (or `bytes` instead, when given) on `channel`.
  xpJson data(int64_t uin, const std::string& ukeyid, int64_t channel, int64_t offset,
              const xpTestFile& file, const std::string* bytes = nullptr,
              const std::string& ex = "");

  // Sends every block of one channel until the server stops naming a next offset; returns
  // the last answer.
  xpJson runChannel(int64_t uin, const std::string& ukeyid, int64_t channel, int64_t offset,
                    const xpTestFile& file);

  httplib::SSLClient& http() { return *client_; }

 private:
  const xpReferenceServer& server_;
  std::unique_ptr<httplib::SSLClient> client_;
};
