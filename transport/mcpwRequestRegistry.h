// mcpw::RequestRegistry: the process-wide map from libcurl easy handle to its Request. A
// session inserts a request when it takes it over and erases it when the request has ended;
// libcurl's progress hook, which only knows the handle, finds its request here. The registry
// holds a strong reference, so a request lives at least until its session has cleared it.
//
// Thread-safe: one mutex guards the map and nothing else. It is taken after a session's
// request lock; no callback ever runs under it.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>

#include "common/xpMutex.h"

namespace mcpw {

class Request;

class RequestRegistry {
 public:
  // A second request under the same handle replaces the first.
  void insert(CURL* easy, std::shared_ptr<Request> request);
  // The request registered under easy, or null.
  std::shared_ptr<Request> find(CURL* easy) const;
  // Erases the entry of easy if it still belongs to request (a freed handle's address can be
  // reused by a later request). The reference is released after the lock.
  void erase(CURL* easy, const Request* request);

 private:
  mutable xpMutex lock_;
  std::map<CURL*, std::shared_ptr<Request>> requests_ GUARDED_BY(lock_);
};

// The one registry of the process.
RequestRegistry& requestRegistry();

}  // namespace mcpw
