#include "xpRetryPolicy.h"

#include <algorithm>
#include <memory>
#include <random>

#include "xpFileResult.h"

namespace {

// The library's code space (see the README's error table).
constexpr int kTransportBase = 100000;
constexpr int kSessionWrongHandle = 200004;  // the session's own oddities
constexpr int kSessionNotDone = 200005;
constexpr int kHttpStatusBase = 200000;
constexpr int kNoChannels = 10007;      // the control answer granted nothing: a busy server
constexpr int kBadChannelData = 10008;  // answers that made no progress, or unreadable
// A server that lost the upload's session (restarted, or another node took over) refuses
// its packets; a new try opens a new session and resumes from what the server stored.
constexpr int kUnknownUpload = 40003;    // "ukeyid" unknown
constexpr int kNoSuchChannel = 40004;    // channel or offset not valid for the session
constexpr int kServerFailureFirst = 50000;  // a server's own failure ("retcode" 5xxxx)
constexpr int kServerFailureLast = 59999;

// libcurl results that come from this machine's setup, which no later try changes.
bool localSetupFault(int curlCode) {
  switch (curlCode) {
    case 1:   // unsupported protocol
    case 2:   // libcurl could not start
    case 3:   // malformed URL
    case 4:   // a feature not built in
    case 58:  // the client certificate
    case 60:  // the server's certificate is not trusted by the CA file
    case 77:  // the CA file cannot be read
      return true;
    default:
      return false;
  }
}

}  // namespace

xpRetryPolicy::xpRetryPolicy(int retries, int64_t firstWaitMs, Random random)
    : retries_(std::max(0, retries)), firstWaitMs_(std::max<int64_t>(0, firstWaitMs)),
      random_(std::move(random)) {}

bool xpRetryPolicy::retryable(int code) {
  if (code > kTransportBase && code < kTransportBase + 1000) {
    return !localSetupFault(code - kTransportBase);
  }
  if (code == kSessionWrongHandle || code == kSessionNotDone) return true;
  if (code >= kHttpStatusBase + 500 && code <= kHttpStatusBase + 599) return true;
  if (code == kNoChannels || code == kBadChannelData) return true;
  if (code == kUnknownUpload || code == kNoSuchChannel) return true;
  if (code >= kServerFailureFirst && code <= kServerFailureLast) return true;
  return code == xpFileResult::kCodeStalled;
}

bool xpRetryPolicy::another(int code, int tries) const {
  return tries <= retries_ && retryable(code);
}

int64_t xpRetryPolicy::waitAfterMs(int tries) const {
  int64_t wait = firstWaitMs_;
  for (int i = 1; i < tries && wait < kMaxWaitMs; ++i) wait *= 2;
  wait = std::min(wait, kMaxWaitMs);
  const double r = random_ ? std::clamp(random_(), 0.0, 1.0) : 0.0;
  return wait + static_cast<int64_t>(static_cast<double>(wait) / 4 * r);
}

xpRetryPolicy::Random xpRetryPolicy::systemRandom() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine]() { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}
