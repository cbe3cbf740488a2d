// Hosts that return from main with uploads in flight: nothing a library thread may touch is
// destroyed at exit, and libcurl and OpenSSL are not torn down under a running transfer. Each
// case runs the xpExitHost program repeatedly (under the sanitizers in their builds) within a
// time budget; every run must end with status 0 and no sanitizer report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/xpSHA1.h"
#include "server/xpReferenceServer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/xpSilentPort.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr int kRuns = 20;
constexpr auto kBudget = seconds(90);       // the loop stops early past it (slow machines)
constexpr auto kRunTimeout = seconds(20);  // one run (well under a second); a hang fails

std::string writeRandomFile(const TempDir& dir, int64_t size) {
  const std::string path = dir.filePath("upload.bin");
  std::mt19937 engine(7);
  std::string bytes(static_cast<size_t>(size), '\0');
  for (char& c : bytes) c = static_cast<char>(engine());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  return path;
}

// Runs the host with args until kRuns runs or the budget is spent; fails on the first run
// that does not end cleanly. Returns the number of runs.
int runRepeatedly(const std::vector<std::string>& args) {
  const auto deadline = steady_clock::now() + kBudget;
  int runs = 0;
  while (runs < kRuns && (runs == 0 || steady_clock::now() < deadline)) {
    ChildProcess::Options options;
    options.timeout = kRunTimeout;
    // The host exits while library threads still hold TLS state, by design: what they own at
    // that moment is not a leak. Every other sanitizer check stays on.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    const ChildProcess::Result result = ChildProcess::run(XP_EXIT_HOST_PATH, args, options);
    ++runs;
    const bool clean = result.exitCode == 0 && result.err.find("Sanitizer") == std::string::npos &&
                       result.err.find("runtime error") == std::string::npos;
    if (!clean) {
      ADD_FAILURE() << "run " << runs << ": " << result.describe();
      break;
    }
  }
  return runs;
}

TEST(ExitWithWorkInFlight, UploadsToAClosedPortAtFiniAndReturn) {
  TempDir dir;
  const std::string file = writeRandomFile(dir, 300000);
  xpSilentPort port;
  ASSERT_NE(port.port(), 0);
  const std::string closed = port.host();
  port.close();  // connections to it are refused from now on
  const int runs = runRepeatedly({closed, closed, "-", "key", file, "60", "none"});
  RecordProperty("runs", runs);
}

// The case: the upload fails (every data packet loses its connection), the host hears
// the failure, calls fini and returns while the task's other connections are being made.
// Three uploads of the file keep connections opening at that moment in about half of the
// runs (one upload alone: about one run in eight), so a missing exit hold is caught.
TEST(ExitWithWorkInFlight, AFailedUploadWithConnectionsStillOpening) {
  TempDir dir;
  const std::string file = writeRandomFile(dir, 16 * 524288);
  xpReferenceServer::Options options;
  options.dataDir = dir.filePath("server");
  options.firstGrantChannels = 3;
  xpReferenceServer::FaultRule rule;
  ASSERT_TRUE(xpReferenceServer::parseFaultRule("data:close:1:100000", rule));
  options.faults.rules.push_back(rule);
  xpReferenceServer server(options);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;

  xpSHA1 sha;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sha.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  sha.final();
  std::string digest(xpSHA1::kDigestSize, '\0');
  sha.getHash(reinterpret_cast<uint8_t*>(&digest[0]));
  const std::string key = server.uploadKey(1, digest);
  const std::string host = "127.0.0.1:" + std::to_string(server.httpsPort());
  const std::string reports = "127.0.0.1:" + std::to_string(server.reportPort());
  const int runs = runRepeatedly({host, reports, server.caPemPath(), key, file, "3", "first-final"});
  RecordProperty("runs", runs);
  server.stop();
}

}  // namespace
