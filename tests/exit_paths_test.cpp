// fini "once, at the end" includes the very end of the process: a host's static destructor
// and its atexit handlers, registered before or after init, which run before or after the
// library's own exit hold; and a host that loads the library with dlopen and unloads it with
// dlclose while uploads run (with or without fini first). Each path runs its host program
// repeatedly (under the sanitizers in their builds) within a time budget, with the uploads
// finished and the connections idle when fini runs, and with transfers still running; every
// run must end with status 0 and no sanitizer report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/xpSHA1.h"
#include "server/xpReferenceServer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr int kRuns = 12;
constexpr auto kBudget = seconds(40);      // per case; the loop stops early past it
constexpr auto kRunTimeout = seconds(20);  // one run (well under a second); a hang fails

struct ExitPathCase {
  const char* program;
  const char* mode;
  int64_t fileSize;
  // "first-final": connections idle at fini; "none": just started; "running": once the
  // library reads the file for a data packet
  const char* wait;
};

const char* const kExitPathHost = XP_EXIT_PATH_HOST_PATH;
const char* const kUnloadHost = XP_UNLOAD_HOST_PATH;  // dlopen, then dlclose in flight

const ExitPathCase kCases[] = {
    {kExitPathHost, "static-destructor", 100000, "first-final"},
    {kExitPathHost, "static-destructor", 8 * 524288, "none"},
    {kExitPathHost, "static-destructor", 8 * 524288, "running"},
    {kExitPathHost, "static-destructor-report", 100000, "first-final"},
    {kExitPathHost, "atexit-before-init", 100000, "first-final"},
    {kExitPathHost, "atexit-before-init", 8 * 524288, "running"},
    {kExitPathHost, "atexit-after-init", 100000, "first-final"},
    {kExitPathHost, "atexit-after-init", 8 * 524288, "running"},
    {kUnloadHost, "free-library", 8 * 524288, "running"},
    {kUnloadHost, "free-library-only", 8 * 524288, "running"},
};

void PrintTo(const ExitPathCase& c, std::ostream* out) {
  *out << c.program << " " << c.mode << " " << c.fileSize << " bytes " << c.wait;
}

class ExitPaths : public ::testing::TestWithParam<ExitPathCase> {};

std::string digestOf(const std::string& bytes) {
  xpSHA1 sha;
  sha.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  sha.final();
  std::string digest(xpSHA1::kDigestSize, '\0');
  sha.getHash(reinterpret_cast<uint8_t*>(&digest[0]));
  return digest;
}

TEST_P(ExitPaths, FiniAtTheEndOfTheProcessEndsCleanly) {
  const ExitPathCase& c = GetParam();
  TempDir dir;
  std::mt19937 engine(11);
  std::string bytes(static_cast<size_t>(c.fileSize), '\0');
  for (char& b : bytes) b = static_cast<char>(engine());
  const std::string file = dir.filePath("upload.bin");
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  xpReferenceServer::Options options;
  options.dataDir = dir.filePath("server");
  xpReferenceServer server(options);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  std::vector<std::string> args = {c.mode,
                                   "127.0.0.1:" + std::to_string(server.httpsPort()),
                                   "127.0.0.1:" + std::to_string(server.reportPort()),
                                   server.caPemPath(),
                                   server.uploadKey(1, digestOf(bytes)),
                                   file,
                                   "2"};
  // The unload host always ends once data packets go out.
  if (c.program == kExitPathHost) args.push_back(c.wait);

  // Every run is counted, so a failure shows how often the path breaks, not only that it does.
  const auto deadline = steady_clock::now() + kBudget;
  int runs = 0;
  int failures = 0;
  std::string firstFailure;
  while (runs < kRuns && (runs == 0 || steady_clock::now() < deadline)) {
    ChildProcess::Options run;
    run.timeout = kRunTimeout;
    // Library threads still hold TLS state when the process ends, by design: not a leak.
    const char* asan = std::getenv("ASAN_OPTIONS");
    run.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    const ChildProcess::Result result = ChildProcess::run(c.program, args, run);
    ++runs;
    const bool clean = result.exitCode == 0 && result.err.find("Sanitizer") == std::string::npos &&
                       result.err.find("runtime error") == std::string::npos;
    if (!clean) {
      if (failures == 0) firstFailure = result.describe();
      ++failures;
    }
  }
  server.stop();
  RecordProperty("runs", runs);
  EXPECT_EQ(failures, 0) << failures << " of " << runs
                         << " runs failed; the first: " << firstFailure;
}

INSTANTIATE_TEST_SUITE_P(, ExitPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExitPathCase>& info) {
                           std::string name = info.param.program == kUnloadHost ? "dlclose_" : "";
                           name += info.param.mode + std::string("_") + info.param.wait;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
