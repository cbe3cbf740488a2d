// The transport log printer. Its sink is process-wide and the first installation wins, so this
// executable never builds the core (whose construction installs the library's sink) and the
// no-sink case runs first.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/xpLog.h"
#include "common/xpTransportLog.h"

namespace {

// Checks what printTransportLog writes to stdout without a sink, and what it hands to a sink once
// one is set. The sinks append to shared vectors under one mutex, because lines can arrive from
// several threads. The tests that need a sink install it on demand and then drain leftover lines,
// so each can also run alone.
std::mutex gLinesLock;
std::vector<std::string> gFirstSinkLines;  // guarded by gLinesLock
std::vector<std::string> gSecondSinkLines;  // guarded by gLinesLock
bool gSinkInstalled = false;  // set on the test thread when this file installs its sink

// The lambda touches only globals, so it stays valid for later tests after this function returns.
void installFirstSink() {
  if (gSinkInstalled) return;
  setLogFunction([](std::string& line) {
    std::lock_guard<std::mutex> lock(gLinesLock);
    gFirstSinkLines.push_back(line);
  });
  gSinkInstalled = true;
}

// Swapping empties the shared vector under the lock, so one call both reads the lines and resets
// for the next check.
std::vector<std::string> takeLines() {
  std::lock_guard<std::mutex> lock(gLinesLock);
  std::vector<std::string> out;
  out.swap(gFirstSinkLines);
  return out;
}

TEST(TransportLog, WithoutSinkPrintsLineAndSpaceToStdout) {
  if (gSinkInstalled) GTEST_SKIP() << "a sink is already installed in this process";
  // Standard output takes the line whatever the host's threshold, so a request's trace is wanted.
  ASSERT_TRUE(xpSetLogThreshold(0));
  EXPECT_TRUE(transportLinesWanted());
  ASSERT_TRUE(xpSetLogThreshold(kLogDev));
  testing::internal::CaptureStdout();
  printTransportLog(1, "mcpw::Session::run", 42, "code=%d url=%s", 28, "https://127.0.0.1/x");
  printTransportLog(2, "mcpw::Session::run", 43, "info line");
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "func:mcpw::Session::run line:42 code=28 url=https://127.0.0.1/x \n");
}

TEST(TransportLog, FirstSinkWinsAndGetsTheFormattedLine) {
  installFirstSink();
  takeLines();
  setLogFunction([](std::string& line) {
    std::lock_guard<std::mutex> lock(gLinesLock);
    gSecondSinkLines.push_back(line);
  });
  printTransportLog(0, "mcpw::Session::watchdog", 7, "socket %d idle %lld ms", 12, 30000LL);
  // Unlike the stdout form, the sink's line has no trailing space or newline.
  EXPECT_EQ(takeLines(), std::vector<std::string>{"func:mcpw::Session::watchdog line:7 socket 12 idle 30000 ms"});
  // takeLines has released the mutex by now; holding it across that call would deadlock, as
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(gLinesLock);
  EXPECT_TRUE(gSecondSinkLines.empty());
}

TEST(TransportLog, LevelsTwoAndAbovePrintNothing) {
  installFirstSink();
  takeLines();
  testing::internal::CaptureStdout();
  for (int level : {2, 3, 200}) printTransportLog(static_cast<uint8_t>(level), "f", 1, "dropped");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(takeLines().empty());
}

// The sink's lines reach the host as INFO lines: below that threshold none is built.
TEST(TransportLog, AHostThresholdBelowInfoKeepsLinesFromTheSink) {
  installFirstSink();
  takeLines();
  const struct {
    int threshold;
    bool delivered;
  } rows[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.threshold);
    ASSERT_TRUE(xpSetLogThreshold(row.threshold));
    printTransportLog(1, "mcpw::Session::eventLoop", 3, "level %d", row.threshold);
    const auto lines = takeLines();
    ASSERT_EQ(lines.size(), row.delivered ? 1u : 0u);
    // A request builds libcurl's trace exactly when its "debuginfo" line would arrive.
    EXPECT_EQ(transportLinesWanted(), row.delivered);
    if (row.delivered) {
      EXPECT_EQ(lines[0], "func:mcpw::Session::eventLoop line:3 level " + std::to_string(row.threshold));
    }
  }
  ASSERT_TRUE(xpSetLogThreshold(kLogDev));
}

TEST(TransportLog, LongMessageAndLineAreCutTo1023Bytes) {
  installFirstSink();
  takeLines();
  const std::string message(2000, 'm');
  const std::string function = "mcpw::Request::debugCallback";
  printTransportLog(1, function, 99, "%s", message.c_str());
  // A long function name pushes the cut into the prefix's neighbourhood too.
  const std::string longFunction(1100, 'f');
  printTransportLog(1, longFunction, 5, "tail");
  const auto lines = takeLines();
  ASSERT_EQ(lines.size(), 2u);
  // The prefix takes 42 bytes, so 981 of the message's bytes remain in the 1023-byte line.
  const std::string full = "func:" + function + " line:99 " + message.substr(0, 1023);
  EXPECT_EQ(lines[0], full.substr(0, 1023));
  EXPECT_EQ(lines[0].size(), 1023u);
  // Here the name alone overruns the limit: 5 bytes of "func:" and 1018 of the name are left, with
  // no line number or message.
  EXPECT_EQ(lines[1], ("func:" + longFunction).substr(0, 1023));
}

TEST(TransportLog, ConcurrentPrintersEachDeliverTheirOwnLines) {
  installFirstSink();
  takeLines();
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) printTransportLog(1, "f", 1, "t%d-%d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = takeLines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // rfind with position 0 tests for a prefix; the order of lines between threads is left open.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("func:f line:1 t", 0), 0u) << line;
}

}  // namespace
