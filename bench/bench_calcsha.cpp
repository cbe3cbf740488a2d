// Hashes one file with calcSHA through a host file object that reads with pread, the way the
// desktop host does, and prints the time of each round, the whole-file digest and the peak
// resident set before and after. Driven by scripts/bench-hash.sh, which compares it with
// `openssl dgst -sha1` on the same file.
//
//   bench_calcsha FILE [ROUNDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/xpQuietDelegate.h"
#include "common/xpSHA1.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;

  auto* core = xpRESTfulSDKPrv::sharedInstance();
  core->init("/tmp", "bench", "linux", "1.0", "", false, 0, std::make_shared<xpQuietDelegate>());
  const long baselineKiB = peakRssKiB();

  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> list = core->calcSHA(path);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (list.empty()) {
      std::fprintf(stderr, "calcSHA failed for %s\n", path.c_str());
      return 1;
    }
    const std::string& digest = list.back();
    std::printf("round=%d seconds=%.4f blocks=%zu sha1=%s\n", round, seconds, list.size(),
                toHex(digest.data(), digest.size()).c_str());
  }
  const long peakKiB = peakRssKiB();
  std::printf("baseline_rss_kib=%ld peak_rss_kib=%ld growth_kib=%ld backend=%s\n", baselineKiB,
              peakKiB, peakKiB - baselineKiB,
              xpSHA1::activeBackend() == xpSHA1::Backend::ShaNi ? "shani" : "portable");
  return 0;
}
