// `xpupload put` through outages, as a user meets them: a server that stops answering half-way
// and comes back (the tool's next try finishes the file, resuming where the server stands), a
// refused key (never tried again), and the machine's network changing mid-upload (the tool
// resets the library's connections and the upload completes). The reference server runs in
// this process where its faults are switched during the run; the tool is a child process.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/xpReferenceServer.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/UploadFixture.h"

namespace {

using namespace std::chrono_literals;
using Command = xpReferenceServer::Command;
using cli::events;
using cli::has;

constexpr int64_t kBlock = 524288;
constexpr int64_t kUin = 10001;

// The fixture's independent SHA-1 of a file (OpenSSL), for the key and the stored copy.
struct Digest : UploadFixture {
  using UploadFixture::fileSha1Hex;
};

// A shell loop that waits (30 s at most) until the tool's JSON output in `file` holds an
// event of that name.
std::string untilInOutput(const std::string& event, const std::string& file) {
  return "i=0\nuntil grep -q '\"event\":\"" + event + "\"' \"" + file +
         "\"; do\n  i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05\ndone\n";
}

class CliOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xpReferenceServer::Options o;
    o.maxChannels = 3;
    // A stalled request is answered by a dropped connection after this long, instead of
    // leaving the tool's request to its 90 s time limit.
    o.faults.stallLimit = 300ms;
    server_ = std::make_unique<xpReferenceServer>(o);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
  }
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::vector<std::string> putArgs(const std::string& path, const std::string& key) const {
    return {"put", "--json", "--server", "127.0.0.1:" + std::to_string(server_->httpsPort()),
            "--ca", server_->caPemPath(), "--key", key, "--uin", std::to_string(kUin),
            "--retry-wait-ms", "200", path};
  }
  std::string keyFor(const std::string& path) const {
    return server_->uploadKey(kUin, Digest::fileSha1Hex(path));
  }
  static nlohmann::json resultOf(const std::string& out) {
    for (const nlohmann::json& e : events(out)) {
      if (e.value("event", "") == "result") return e;
    }
    return nlohmann::json::object();
  }
  // Why a run in a network namespace of its own cannot be made here; empty when it can.
  static std::string namespaceMissing() {
    if (geteuid() != 0) return "needs root for a network namespace";
    if (std::system("command -v unshare >/dev/null && command -v ip >/dev/null") != 0) {
      return "needs unshare and ip";
    }
    return std::string();
  }
  // Runs the sh script in a new network namespace, its $0, $1, ... being args.
  static ChildProcess::Result runInOwnNetwork(const std::string& script,
                                              const std::vector<std::string>& args,
                                              std::chrono::seconds timeout) {
    std::vector<std::string> all{"-c", "exec unshare --net -- sh -c \"$0\" \"$@\"", script};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess::Options o;
    o.timeout = timeout;
    return ChildProcess::run("/bin/sh", all, o);
  }

  TempDir dir_;
  std::unique_ptr<xpReferenceServer> server_;
};

TEST_F(CliOutageTest, AServerThatStopsAnsweringHalfWayAndReturnsGetsTheFileFinished) {
  const int64_t blocks = 40;
  const std::string path = dir_.writeFileOfSize("outage", blocks * kBlock - 1000);
  server_->setDelayMs(60);  // half-way comes well after the first packets
  // Half-way every request stalls (and ends with a dropped connection) until the tool
  // announces its next try; then the server answers again.
  std::atomic<bool> stalled{false}, done{false};
  bool returned = false;
  std::thread quiet([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < end) {
      if (static_cast<int64_t>(server_->dataPacketsPerOffset().size()) >= blocks / 2) {
        xpReferenceServer::FaultRule rule;
        rule.action = xpReferenceServer::FaultAction::Stall;
        rule.times = 1000000;
        server_->addFault(rule);
        stalled = true;
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  ChildProcess::Options o;
  o.timeout = 120s;
  o.onOutput = [&](const std::string& out) {
    if (stalled && !returned && has(out, "\"event\":\"retry\"")) {
      server_->clearFaults();
      returned = true;
    }
  };
  const cli::Run r = cli::run(putArgs(path, keyFor(path)), o);
  done = true;
  quiet.join();
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  ASSERT_TRUE(stalled && returned) << r.out;
  const nlohmann::json result = resultOf(r.out);
  EXPECT_EQ(result.value("code", -1), 0) << r.out;
  EXPECT_GE(result.value("tries", 0), 2) << r.out;
  EXPECT_EQ(server_->storedFileSha1(Digest::fileSha1Hex(path)),
            Digest::fileSha1Hex(path));
  // The new try resumed where the server stood: only the packets in flight when the server
  // went quiet, at most one per channel, were sent more than once.
  int resent = 0;
  for (const auto& offset : server_->dataPacketsPerOffset()) resent += offset.second > 1 ? 1 : 0;
  EXPECT_LE(resent, 3) << r.out;
  EXPECT_EQ(static_cast<int64_t>(server_->dataPacketsPerOffset().size()), blocks);
  for (const char* summaryPart : {"\"retried\":1", "\"ok\":1"}) {
    EXPECT_TRUE(has(r.out, summaryPart)) << summaryPart << "\n" << r.out;
  }
}

TEST_F(CliOutageTest, ARefusedKeyIsNotTriedAgain) {
  const std::string path = dir_.writeFileOfSize("refused", 3 * kBlock);
  const cli::Run r = cli::run(putArgs(path, "not-the-key"));
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  const nlohmann::json result = resultOf(r.out);
  EXPECT_EQ(result.value("code", 0), 40002) << r.out;
  EXPECT_EQ(result.value("tries", 0), 1) << r.out;
  EXPECT_FALSE(has(r.out, "\"event\":\"retry\"")) << r.out;
  // The library's own three attempts of the opening packet, and no second task.
  EXPECT_EQ(server_->requestCount(Command::Control), 3u);
}

TEST_F(CliOutageTest, ATransportFailureIsTriedAgainUpToTheLimit) {
  // Every request ends with a dropped connection: the first try and --retries 2 more fail.
  const std::string path = dir_.writeFileOfSize("down", 2 * kBlock);
  xpReferenceServer::FaultRule rule;
  rule.action = xpReferenceServer::FaultAction::CloseConnection;
  rule.times = 1000000;
  server_->addFault(rule);
  std::vector<std::string> args = putArgs(path, keyFor(path));
  args.insert(args.begin() + 1, {"--retries", "2"});
  const cli::Run r = cli::run(args);
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  const nlohmann::json result = resultOf(r.out);
  EXPECT_GT(result.value("code", 0), 100000) << r.out;
  EXPECT_EQ(result.value("tries", 0), 3) << r.out;
  // The file's time spans all its tries and the waits between them (200 ms, then 400 ms),
  // not only its last try.
  EXPECT_GE(result.value("elapsedMs", 0), 600) << r.out;
  int retries = 0;
  for (const nlohmann::json& e : events(r.out)) retries += e.value("event", "") == "retry" ? 1 : 0;
  EXPECT_EQ(retries, 2) << r.out;
  // Each try is the library's own three attempts of the opening packet.
  EXPECT_EQ(server_->requestCount(Command::Control), 9u);
}

// The machine's network changes mid-upload: an address added to loopback, inside a network
// namespace made for the run (root only), where the tool and its embedded server live.
TEST_F(CliOutageTest, ANetworkChangeResetsTheConnectionsAndTheUploadCompletes) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string path = dir_.writeFileOfSize("moved", 48 * kBlock);
  const std::string log = dir_.filePath("tool.log");
  const std::string out = dir_.filePath("tool.out");
  // Bounded waits throughout: progress within 30 s, the tool by ChildProcess's timeout.
  const std::string script =
      "ip link set lo up || exit 90\n"
      "\"$0\" put --json --embedded-delay-ms 300 --log-file \"$2\" \"$1\" >\"$3\" &\n"
      "tool=$!\n"
      + untilInOutput("progress", "$3") +
      "ip addr add 127.0.0.2/8 dev lo || exit 91\n"
      "wait $tool; rc=$?\n"
      "cat \"$3\"\n"
      "exit $rc\n";
  const ChildProcess::Result r =
      runInOwnNetwork(script, {XPUPLOAD_CLI_PATH, path, log, out}, 120s);
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  const nlohmann::json result = resultOf(r.out);
  EXPECT_EQ(result.value("code", -1), 0) << r.out;
  EXPECT_TRUE(result.value("verified", false)) << r.out;
  EXPECT_TRUE(has(r.out, "\"event\":\"network-change\"")) << r.out;
  std::string logText;
  {
    FILE* f = std::fopen(log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) logText.append(buf, n);
    std::fclose(f);
  }
  EXPECT_TRUE(has(logText, "resetConnection: aborting every request in flight")) << logText;
  // Requests in flight at the change ended at once (cancelled) and were sent again.
  EXPECT_TRUE(has(logText, "100110")) << logText;
}


// The machine loses its network outright (the server's address, 127.0.0.1, removed inside a
// namespace made for the run: no route reaches it, as with a Wi-Fi gone) for longer than all
// the tool's waits together: no try is spent on it (--retries 0 would fail the file at the
// first), the tool says it waits for the network, and the upload goes on once it is back.
TEST_F(CliOutageTest, ANetworkGoneLongerThanAllTheWaitsSpendsNoTry) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string path = dir_.writeFileOfSize("offline", 24 * kBlock);
  const std::string out = dir_.filePath("tool.out");
  const std::string err = dir_.filePath("tool.err");
  // Down for 4 s, past --retry-wait-ms 200 and any number of its doublings a run of
  // --retries 0 could take; every wait below bounded.
  const std::string script =
      "ip link set lo up || exit 90\n"
      "\"$0\" put --json --retries 0 --retry-wait-ms 200 --embedded-delay-ms 200 \"$1\" "
      ">\"$2\" 2>\"$3\" &\n"
      "tool=$!\n"
      + untilInOutput("progress", "$2") +
      "ip addr del 127.0.0.1/8 dev lo || exit 91\n"
      + untilInOutput("network-wait", "$2") +
      "sleep 4\n"
      "ip addr add 127.0.0.1/8 dev lo || exit 92\n"
      "wait $tool; rc=$?\n"
      "cat \"$2\"\n"
      "exit $rc\n";
  const ChildProcess::Result r =
      runInOwnNetwork(script, {XPUPLOAD_CLI_PATH, path, out, err}, 120s);
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  const nlohmann::json result = resultOf(r.out);
  EXPECT_EQ(result.value("code", -1), 0) << r.out;
  EXPECT_TRUE(result.value("verified", false)) << r.out;
  EXPECT_GE(result.value("tries", 0), 2) << r.out;  // the try the outage cut, and the next
  EXPECT_TRUE(has(r.out, "\"event\":\"network-wait\"")) << r.out;
  EXPECT_TRUE(has(r.out, "\"event\":\"network-back\"")) << r.out;
  EXPECT_LT(r.out.find("\"event\":\"network-wait\""), r.out.find("\"event\":\"network-back\""))
      << r.out;
  EXPECT_FALSE(has(r.out, "\"event\":\"retry\"")) << r.out;
}

// A process stopped (SIGSTOP, Ctrl-Z) for longer than --stall-timeout and continued: the
// stopped time is no stall, and the upload goes on with its first try.
TEST_F(CliOutageTest, AStoppedAndContinuedRunIsNoStall) {
  const std::string path = dir_.writeFileOfSize("paused", 24 * kBlock);
  const std::string out = dir_.filePath("tool.out");
  const std::string script =
      "\"$0\" put --json --stall-timeout 2 --retry-wait-ms 200 --embedded-delay-ms 200 \"$1\" "
      ">\"$2\" &\n"
      "tool=$!\n"
      + untilInOutput("progress", "$2") +
      "kill -STOP $tool\n"
      "sleep 4\n"
      "kill -CONT $tool\n"
      "wait $tool; rc=$?\n"
      "cat \"$2\"\n"
      "exit $rc\n";
  ChildProcess::Options o;
  o.timeout = 120s;
  const ChildProcess::Result r = ChildProcess::run(
      "/bin/sh", {"-c", script, XPUPLOAD_CLI_PATH, path, out}, o);
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  const nlohmann::json result = resultOf(r.out);
  EXPECT_EQ(result.value("code", -1), 0) << r.out;
  EXPECT_EQ(result.value("tries", 0), 1) << r.out;
  EXPECT_FALSE(has(r.out, "\"event\":\"retry\"")) << r.out;
}


// A network change ends a wait before another try at once: after the first try failed (its
// three opening packets dropped by the server), the tool would wait 60 s or more (the cap of
// a 100 s wait), but an address
// that appears (another network) starts the next try now. All inside a namespace made for
// the run (root only), where a reference server of its own runs beside the tool.
TEST_F(CliOutageTest, ANetworkChangeEndsTheWaitBeforeTheNextTry) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string path = dir_.writeFileOfSize("waiting", 2 * kBlock);
  const std::string data = dir_.filePath("data");
  const std::string out = dir_.filePath("tool.out");
  const std::string script =
      "ip link set lo up || exit 90\n"
      // Bounded on its own too: a run killed at the test's time limit leaves nothing behind.
      "timeout 60 \"$0\" --port 0 --report-port -1 --data-dir \"$2\" --fault control:close:1:3 "
      ">\"$2.srv\" 2>/dev/null &\n"
      "server=$!\n"
      "i=0; until grep -q https-port= \"$2.srv\" 2>/dev/null; do\n"
      "  i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05\n"
      "done\n"
      "port=$(sed -n 's/.*https-port=\\([0-9]*\\).*/\\1/p' \"$2.srv\")\n"
      "key=\"exec '$0' --print-key \\\"\\$XPUPLOAD_UIN:\\$XPUPLOAD_SHA1\\\" --data-dir '$2'\"\n"
      "timeout 60 \"$1\" put --json --retry-wait-ms 100000 --server 127.0.0.1:$port --ca \"$2/ca.pem\" "
      "--key-command \"$key\" \"$3\" >\"$4\" &\n"
      "tool=$!\n"
      + untilInOutput("retry", "$4") +
      "ip addr add 127.0.0.2/8 dev lo || exit 91\n"
      "wait $tool; rc=$?\n"
      "kill $server; wait $server\n"
      "cat \"$4\"\n"
      "exit $rc\n";
  // 45 s: shorter than the wait the change must cut (60 s at least: the cap).
  const ChildProcess::Result r = runInOwnNetwork(
      script, {XPUPLOAD_SERVER_PATH, XPUPLOAD_CLI_PATH, data, path, out}, 45s);
  ASSERT_FALSE(r.timedOut) << r.describe();
  ASSERT_EQ(r.exitCode, 0) << r.describe();
  const nlohmann::json result = resultOf(r.out);
  EXPECT_EQ(result.value("code", -1), 0) << r.out;
  EXPECT_EQ(result.value("tries", 0), 2) << r.out;
  EXPECT_TRUE(has(r.out, "\"event\":\"retry\"")) << r.out;
}

}  // namespace
