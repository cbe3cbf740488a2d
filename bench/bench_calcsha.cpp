// Hashes one file with calcSHA through a host file object that reads with pread, the way the
// desktop host does, and prints the time of each round, the whole-file digest and the peak
// resident set before and after. Driven by bench/bench-hash.sh, which compares it with
// `openssl dgst -sha1` on the same file.
//
// With --kernel the file is also loaded into memory once, and every calcSHA round is paired
// with a round of the bare SHA-1 compression (the back end calcSHA uses, SHA-NI where the
// CPU has it) over the same bytes: the ratio of a pair is what reading through the host
// costs on top of the arithmetic.
//
//   bench_calcsha FILE [ROUNDS] [--kernel]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/xpQuietDelegate.h"
#include "common/xpSHA1.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The whole file in memory, read once before any round.
bool loadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const off_t size = lseek(fd, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == bytes.size();
}

// The compression alone: every 512 KiB block fed straight from memory, one digest at the end.
double kernelSeconds(const std::vector<uint8_t>& bytes, std::string& digestHex) {
  constexpr size_t kBlock = 524288;
  const auto start = Clock::now();
  xpSHA1 sha;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    sha.update(bytes.data() + at, static_cast<uint32_t>(std::min(kBlock, bytes.size() - at)));
  }
  sha.final();
  uint8_t digest[xpSHA1::kDigestSize];
  sha.getHash(digest);
  const double seconds = secondsSince(start);
  digestHex = toHex(digest, sizeof(digest));
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS] [--kernel]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  int rounds = 1;
  bool withKernel = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kernel") == 0) {
      withKernel = true;
    } else {
      rounds = std::atoi(argv[i]);
    }
  }

  auto* core = xpRESTfulSDKPrv::sharedInstance();
  core->init("/tmp", "bench", "linux", "1.0", "", false, 0, std::make_shared<xpQuietDelegate>());
  const long baselineKiB = peakRssKiB();
  std::vector<uint8_t> inMemory;
  if (withKernel && !loadFile(path, inMemory)) {
    std::fprintf(stderr, "cannot load %s\n", path.c_str());
    return 1;
  }

  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const std::vector<std::string> list = core->calcSHA(path);
    const double seconds = secondsSince(start);
    if (list.empty()) {
      std::fprintf(stderr, "calcSHA failed for %s\n", path.c_str());
      return 1;
    }
    const std::string digest = toHex(list.back());
    std::printf("round=%d seconds=%.4f blocks=%zu sha1=%s", round, seconds, list.size(),
                digest.c_str());
    if (withKernel) {
      std::string kernelDigest;
      const double kernel = kernelSeconds(inMemory, kernelDigest);
      if (kernelDigest != digest) {
        std::fprintf(stderr, "\nkernel digest %s differs from calcSHA\n", kernelDigest.c_str());
        return 1;
      }
      ratios.push_back(kernel / seconds);
      std::printf(" kernel_seconds=%.4f calcsha_vs_kernel=%.3f", kernel, ratios.back());
    }
    std::printf("\n");
  }
  if (!ratios.empty()) {
    std::printf("calcsha_vs_kernel median=%.3f min=%.3f max=%.3f rounds=%zu\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ratios.size());
  }
  // The in-memory copy is not part of what calcSHA costs.
  const long peakKiB = peakRssKiB();
  std::printf("baseline_rss_kib=%ld peak_rss_kib=%ld growth_kib=%ld backend=%s\n", baselineKiB,
              peakKiB, withKernel ? -1L : peakKiB - baselineKiB,
              xpSHA1::activeBackend() == xpSHA1::Backend::ShaNi ? "shani" : "portable");
  return 0;
}
