// mcpw::TransferPacing: the part of a session's loop that keeps uploads held by a RateLimiter
// to their turn and to their time limit. A held upload is paused by its own read callback;
// once a pass finds its turn has come, the loop unpauses it here. The time a transfer spends
// held does not count against its time limit (LimitedTransfer keeps both), so an upload over
// its limit is ended here the way libcurl's own time-out would end it.
//
// Loop thread only. pace runs under the session's request lock (it edits the request table);
// endOverdue runs with no lock held, since it calls the requests' callbacks.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace mcpw {

class Request;

class TransferPacing {
 public:
  using RequestTable = std::map<CURL*, std::shared_ptr<Request>>;
  using ClearRequest = std::function<void(const std::shared_ptr<Request>&)>;

  // One look at every limited upload already on the multi handle: those over their time
  // limit (held time left out) are cleared and moved from requests into overdue; held ones
  // whose turn came are unpaused; the others decide anyHeld and nextChance.
  void pace(RequestTable& requests, const ClearRequest& clearRequest,
            std::vector<std::shared_ptr<Request>>& overdue);
  // Ends each overdue upload like libcurl's time-out: body, then 28. Empties overdue.
  static void endOverdue(std::vector<std::shared_ptr<Request>>& overdue);

  // Whether an upload is still held after the last pace, and how soon one may go on: the
  // loop waits no longer than that, and a pass without a socket is then no sign of a stuck
  // transfer.
  bool anyHeld() const { return anyHeld_; }
  std::chrono::milliseconds nextChance() const { return nextChance_; }

 private:
  bool anyHeld_ = false;
  std::chrono::milliseconds nextChance_{0};
};

}  // namespace mcpw
