#include "transport/mcpwTransferPacing.h"

#include <algorithm>
#include <utility>

#include "transport/mcpwGlobalInit.h"
#include "transport/mcpwLimitedTransfer.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSessionLog.h"

namespace mcpw {

void TransferPacing::pace(RequestTable& requests, const ClearRequest& clearRequest,
                          std::vector<std::shared_ptr<Request>>& overdue) {
  const LimitedTransfer::Clock::time_point now = LimitedTransfer::Clock::now();
  anyHeld_ = false;
  nextChance_ = std::chrono::milliseconds::max();
  for (auto it = requests.begin(); it != requests.end();) {
    Request& request = *it->second;
    LimitedTransfer* const limited = request.limited.get();
    if (limited == nullptr || !request.added) {
      ++it;
      continue;
    }
    if (limited->overdue(now)) {
      MCPW_LOG(kEventLoop, "time limit passed, %lld ms of it held by the rate limit",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          limited->heldFor(now))
                                          .count()));
      clearRequest(it->second);
      overdue.push_back(std::move(it->second));
      it = requests.erase(it);
      continue;
    }
    if (limited->held()) {
      if (limited->resume(now)) {
        // libcurl's form reader may have absorbed the pause (it sends the part's headers
        // read so far instead) and repeats it at its next fill without asking the callback;
        // only an unpause of a paused transfer resets it, so pause first.
        const LibraryCallScope scope;
        curl_easy_pause(request.easy.load(), CURLPAUSE_SEND);
        curl_easy_pause(request.easy.load(), CURLPAUSE_CONT);
      } else {
        anyHeld_ = true;
        nextChance_ = std::min(nextChance_, limited->nextChance());
      }
    }
    ++it;
  }
}

void TransferPacing::endOverdue(std::vector<std::shared_ptr<Request>>& overdue) {
  for (auto& request : overdue) {
    if (request->bodyCallback) {
      request->bodyCallback(request->responseBody);
      request->responseBody.clear();
    }
    request->doneCallback(CURLE_OPERATION_TIMEDOUT);
  }
  overdue.clear();
}

}  // namespace mcpw
