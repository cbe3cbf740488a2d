// The tool's answers to a laptop's network, compiled in from cli/: which failures are tried
// again and after what wait (xpRetryPolicy), and how network-change events become one reset
// per burst (xpNetworkWatcher, with a scripted source and, as root, the system's).
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <string>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cli/xpFileResult.h"
#include "cli/xpNetworkGate.h"
#include "cli/xpNetworkWatcher.h"
#include "cli/xpRetryPolicy.h"
#include "cli/xpRouteProbe.h"

namespace {

using namespace std::chrono_literals;

TEST(CliRetryPolicy, RetriesWhatALaterTryCanPassAndNothingElse) {
  struct Case {
    int code;
    bool retryable;
    const char* what;
  };
  const Case cases[] = {
      {100007, true, "connect refused (a server restarting)"},
      {100028, true, "time-out"},
      {100056, true, "connection reset"},
      {100018, true, "answer cut off"},
      {100109, true, "socket watchdog"},
      {100110, true, "requests reset on a network change"},
      {100006, true, "name not resolved (no network yet)"},
      {100035, true, "TLS handshake broken off"},
      {200004, true, "session oddity"},
      {200503, true, "service unavailable"},
      // Each edge of each range, and its neighbour outside.
      {200500, true, "HTTP 500: the first server error"},
      {200599, true, "HTTP 599: the last server error"},
      {200499, false, "HTTP 499: a client error"},
      {200600, false, "past the server errors"},
      {100001, false, "libcurl 1: unsupported protocol, a local setup fault"},
      {100002, false, "libcurl 2: libcurl could not start"},
      {100004, false, "libcurl 4: a feature not built in"},
      {100005, true, "libcurl 5: proxy name not resolved"},
      {100999, true, "the last transport code"},
      {101000, false, "past the transport codes"},
      {200005, true, "session not done"},
      {200003, false, "before the session oddities"},
      {200006, false, "after the session oddities"},
      {50000, true, "the first server failure"},
      {59999, true, "the last server failure"},
      {49999, false, "before the server failures"},
      {60000, false, "past the server failures"},
      {10009, false, "channel check failed"},
      {40005, false, "after the unknown channel"},
      {10007, true, "no channel granted: busy"},
      {10008, true, "answers made no progress"},
      {50001, true, "the server could not store"},
      {40003, true, "upload session unknown: the server restarted"},
      {40004, true, "channel unknown: the server restarted"},
      {xpFileResult::kCodeStalled, true, "the tool's stall limit"},
      {40002, false, "refused key"},
      {40006, false, "a block no longer matches: the file changed"},
      {40001, false, "malformed request"},
      {10006, false, "file unreadable"},
      {100060, false, "certificate not trusted"},
      {100077, false, "CA file unreadable"},
      {100058, false, "client certificate"},
      {100003, false, "malformed URL"},
      {100000, false, "not a failure"},
      {0, false, "success"},
      {xpFileResult::kCodeHashFailed, false, "hashing failed"},
      {xpFileResult::kCodeNotVerified, false, "stored copy differs"},
      {xpFileResult::kCodeStopped, false, "stopped by the user"},
      {xpFileResult::kCodeNotUsable, false, "refused while listing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.what);
    EXPECT_EQ(xpRetryPolicy::retryable(c.code), c.retryable);
  }
}

TEST(CliRetryPolicy, CountsTriesAfterTheFirst) {
  const xpRetryPolicy policy(3, 1000, [] { return 0.0; });
  EXPECT_TRUE(policy.another(100007, 1));
  EXPECT_TRUE(policy.another(100007, 3));
  EXPECT_FALSE(policy.another(100007, 4));  // the first and three more
  EXPECT_FALSE(policy.another(100007, 40));
  EXPECT_TRUE(policy.another(200500, 3));   // a server error up to the last try
  EXPECT_FALSE(policy.another(200500, 4));
  EXPECT_FALSE(policy.another(40002, 1));
  const xpRetryPolicy none(0, 1000, [] { return 0.0; });
  EXPECT_FALSE(none.another(100007, 1));
}

TEST(CliRetryPolicy, WaitsDoubleUpToACapWithUpToAQuarterMoreAtRandom) {
  const xpRetryPolicy low(10, 5000, [] { return 0.0; });
  EXPECT_EQ(low.waitAfterMs(1), 5000);
  EXPECT_EQ(low.waitAfterMs(2), 10000);
  EXPECT_EQ(low.waitAfterMs(3), 20000);
  EXPECT_EQ(low.waitAfterMs(4), 40000);
  EXPECT_EQ(low.waitAfterMs(5), xpRetryPolicy::kMaxWaitMs);
  EXPECT_EQ(low.waitAfterMs(40), xpRetryPolicy::kMaxWaitMs);
  const xpRetryPolicy high(10, 5000, [] { return 0.999999; });
  EXPECT_EQ(high.waitAfterMs(1), 6249);
  EXPECT_EQ(high.waitAfterMs(9), xpRetryPolicy::kMaxWaitMs + xpRetryPolicy::kMaxWaitMs / 4 - 1);
  // The shipped source spreads clients out: not every wait the same.
  const xpRetryPolicy shipped(3, 5000, xpRetryPolicy::systemRandom());
  int64_t least = 1 << 30, most = 0;
  for (int i = 0; i < 50; ++i) {
    const int64_t w = shipped.waitAfterMs(1);
    EXPECT_GE(w, 5000);
    EXPECT_LE(w, 6250);
    least = std::min(least, w);
    most = std::max(most, w);
  }
  EXPECT_LT(least, most);
}

TEST(CliRetryPolicy, ShippedDefaultsOutlastAServerRestart) {
  EXPECT_EQ(xpRetryPolicy::kDefaultRetries, 3);
  EXPECT_EQ(xpRetryPolicy::kDefaultFirstWaitMs, 5000);
  const xpRetryPolicy policy(xpRetryPolicy::kDefaultRetries, xpRetryPolicy::kDefaultFirstWaitMs,
                             [] { return 0.0; });
  int64_t waited = 0;
  for (int tries = 1; policy.another(100007, tries); ++tries) waited += policy.waitAfterMs(tries);
  EXPECT_GE(waited, 30000);  // thirty seconds of refused connections are ridden out
}

// Events a test hands over one by one; wait() returns them in order, then quiet.
class ScriptedSource : public xpNetworkWatcher::Source {
 public:
  void push(int events) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ += events;
    cv_.notify_all();
  }
  xpNetworkWatcher::Wait wait(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mu_);
    auto ready = [this] { return stopped_ || pending_ > 0; };
    if (timeout.count() < 0) {
      ++idleWaits_;
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, timeout, ready)) {
      return xpNetworkWatcher::Wait::quiet;
    }
    if (stopped_) return xpNetworkWatcher::Wait::stopped;
    --pending_;
    return xpNetworkWatcher::Wait::change;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Events the watcher has not taken yet.
  int pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_;
  }
  // Waits without a time limit the watcher began: it makes one whenever no burst is open.
  int idleWaits() {
    std::lock_guard<std::mutex> lock(mu_);
    return idleWaits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;
  int idleWaits_ = 0;
  bool stopped_ = false;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(CliNetworkWatcher, OneBurstOfEventsGivesOneChange) {
  auto source = std::make_unique<ScriptedSource>();
  ScriptedSource* events = source.get();
  std::atomic<int> changes{0};
  xpNetworkWatcher watcher(std::move(source), [&] { changes.fetch_add(1); }, 50ms);
  events->push(12);  // an interface coming up: addresses, routes
  ASSERT_TRUE(waitFor([&] { return changes.load() == 1; }, 5s));
  // Back in an unlimited wait with every event taken (the first such wait came before the
  // burst): the burst is over, and whatever it reported has been reported.
  ASSERT_TRUE(waitFor([&] { return events->idleWaits() == 2 && events->pending() == 0; }, 5s));
  EXPECT_EQ(changes.load(), 1);
  events->push(1);  // a later change is another
  ASSERT_TRUE(waitFor([&] { return changes.load() == 2; }, 5s));
}

TEST(CliNetworkWatcher, StopsWithoutReportingAHalfSettledBurst) {
  auto source = std::make_unique<ScriptedSource>();
  ScriptedSource* events = source.get();
  std::atomic<int> changes{0};
  {
    xpNetworkWatcher watcher(std::move(source), [&] { changes.fetch_add(1); }, 10s);
    events->push(1);
    ASSERT_TRUE(waitFor([&] { return events->pending() == 0; }, 5s));  // settling it
  }  // joins at once, though the burst has not settled
  EXPECT_EQ(changes.load(), 0);
}

// The system's source sees an address added to loopback and removed again, but not its
// lifetime refreshed nor a link-local address. Root only, and inside a network
// namespace of its own, so no other test meets the address: unshare(CLONE_NEWNET) moves only
// the calling thread, and what it opens or starts (the netlink socket, `ip`) is in there too.
TEST(CliNetworkWatcher, TheSystemSourceSeesAddressesComeAndGoButNotARefreshOrALinkLocal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  std::atomic<int> changes{0};
  std::string problem;
  std::thread inNamespace([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      problem = "unshare(CLONE_NEWNET) failed";
      return;
    }
    auto source = xpNetworkWatcher::systemSource();
    if (!source) {
      problem = "no netlink source";
      return;
    }
    xpNetworkWatcher watcher(std::move(source), [&] { changes.fetch_add(1); }, 50ms);
    if (std::system("ip link set lo up && ip addr add 127.0.0.2/8 dev lo") != 0) {
      problem = "ip addr add failed";
      return;
    }
    if (!waitFor([&] { return changes.load() > 0; }, 10s)) {
      problem = "no change seen";
      return;
    }
    // A refreshed lifetime is announced as a new address (routers do it every few minutes
    // on IPv6 networks): no change.
    std::this_thread::sleep_for(200ms);
    const int seen = changes.load();
    if (std::system("ip addr change 127.0.0.2/8 dev lo valid_lft 1000 preferred_lft 1000") != 0) {
      problem = "ip addr change failed";
      return;
    }
    std::this_thread::sleep_for(600ms);
    if (changes.load() != seen) problem = "a refreshed lifetime counted as a change";
    // Nor does a link-local address, which reaches no server (a link coming up makes one).
    if (std::system("ip addr add fe80::5/64 dev lo scope link nodad") == 0) {
      std::this_thread::sleep_for(600ms);
      if (changes.load() != seen) problem = "a link-local address counted as a change";
    }
    if (std::system("ip addr del 127.0.0.2/8 dev lo") != 0) problem = "ip addr del failed";
    if (!waitFor([&] { return changes.load() > seen; }, 10s)) problem = "removal not seen";
    // IPv6 addresses come and go apart from IPv4 ones (a router's prefix, a new Wi-Fi).
    const int beforeV6 = changes.load();
    if (std::system("ip -6 addr add 2001:db8::5/64 dev lo nodad") != 0) {
      problem = "ip -6 addr add failed";
      return;
    }
    if (!waitFor([&] { return changes.load() > beforeV6; }, 10s)) problem = "IPv6 address not seen";
    // A link that loses and regains its carrier keeps its addresses: seen all the same.
    if (std::system("ip link add xpv0 type veth peer name xpv1 && ip link set xpv1 up") != 0) {
      problem = "ip link add failed";
      return;
    }
    // xpv0 up: both ends have a carrier; xpv1 down and up: xpv0, still up, loses and regains it.
    for (const char* step : {"ip link set xpv0 up", "ip link set xpv1 down", "ip link set xpv1 up"}) {
      const int before = changes.load();
      if (std::system(step) != 0) {
        problem = std::string(step) + " failed";
        return;
      }
      if (!waitFor([&] { return changes.load() > before; }, 10s)) {
        problem = std::string(step) + ": not seen";
        return;
      }
    }
  });
  inNamespace.join();
  EXPECT_EQ(problem, "");
  EXPECT_GE(changes.load(), 2);
}


// The gate over a network that is gone far longer than all the retry waits together: it stays
// down without a new try's failure, asks its probe only every kProbePeriodMs while down (or at
// once after a change), and opens within one period of the return.
TEST(CliNetworkGate, DownUntilTheProbeSeesTheNetworkAgainAndAChangeCutsTheWaitShort) {
  bool route = true;
  int asked = 0;
  xpNetworkGate gate([&] {
    ++asked;
    return route;
  });
  const int64_t period = xpNetworkGate::kProbePeriodMs;
  EXPECT_EQ(period, 500);  // "within a second" of the return, with the loop's own 100 ms
  EXPECT_FALSE(gate.down(0));
  EXPECT_EQ(asked, 0);  // up: nothing to ask until something happens
  // A transport failure with a route: the server's fault, not the network's.
  EXPECT_FALSE(gate.failedForWantOfNetwork(10, false));
  route = false;
  EXPECT_TRUE(gate.failedForWantOfNetwork(20, false));
  const int64_t allWaits = 5000 + 10000 + 20000;  // the default three retries' waits
  int probes = 0;
  for (int64_t t = 20; t < 20 + 3 * allWaits; t += 100) {
    const int before = asked;
    EXPECT_TRUE(gate.down(t)) << t;
    probes += asked - before;
  }
  EXPECT_LE(probes, 3 * allWaits / period + 1);
  EXPECT_GE(probes, 3 * allWaits / period - 1);
  route = true;
  const int64_t back = 20 + 3 * allWaits;
  int64_t open = back;
  while (gate.down(open)) open += 100;
  EXPECT_LE(open - back, period);
  // A change seen by the watcher asks at once, whatever the period.
  route = false;
  EXPECT_TRUE(gate.failedForWantOfNetwork(open, false));
  route = true;
  gate.noteChange();
  EXPECT_FALSE(gate.down(open + 1));
  // A failure that said "network unreachable" counts even if the route is back already; the
  // next look lets the files go on.
  EXPECT_TRUE(gate.failedForWantOfNetwork(open + 2, true));
  EXPECT_TRUE(gate.down(open + 3));
  EXPECT_FALSE(gate.down(open + 2 + period));
  // What ran during the outage failed for want of the network, whenever its failure comes.
  EXPECT_TRUE(gate.downSince(open + 3));
  EXPECT_FALSE(gate.downSince(open + 4));
}

// Through the watcher: an event from the (scripted) source reaches the gate, so a change cuts
// the wait for the probe short.
TEST(CliNetworkGate, AWatchedChangeReachesTheGate) {
  auto source = std::make_unique<ScriptedSource>();
  ScriptedSource* events = source.get();
  std::atomic<bool> route{false};
  xpNetworkGate gate([&] { return route.load(); });
  ASSERT_TRUE(gate.failedForWantOfNetwork(0, false));
  std::atomic<int> changes{0};
  xpNetworkWatcher watcher(std::move(source), [&] {
    gate.noteChange();
    changes.fetch_add(1);
  }, 20ms);
  route = true;
  events->push(3);  // the link back, its address, its route
  ASSERT_TRUE(waitFor([&] { return changes.load() == 1; }, 5s));
  EXPECT_FALSE(gate.down(1));  // long before the next periodic look
}

TEST(CliRouteProbe, TheLoopbackIsReachableAndAnythingElseUnaskedIsToo) {
  EXPECT_TRUE(xpRouteProbe::reachable("127.0.0.1", 443));
  EXPECT_TRUE(xpRouteProbe::reachable("not-an-address", 443));
}

// In a namespace of its own with only a loopback that is down, nothing has a route.
TEST(CliRouteProbe, NoRouteWithoutANetwork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  bool reachable = true, loReachable = false;
  std::string problem;
  std::thread inNamespace([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      problem = "unshare(CLONE_NEWNET) failed";
      return;
    }
    reachable = xpRouteProbe::reachable("192.0.2.1", 443);
    if (std::system("ip link set lo up") != 0) problem = "ip link set lo up failed";
    loReachable = xpRouteProbe::reachable("127.0.0.1", 443);
  });
  inNamespace.join();
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(reachable);
  EXPECT_TRUE(loReachable);
}

}  // namespace
