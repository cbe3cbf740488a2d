// How close the host's upload rate limit holds an upload to the rate asked for: files of
// about `seconds` at each limit (and three files at once sharing one limit) go to the
// reference server in this process over loopback HTTPS, and each round prints the rate
// achieved from startTask to onTaskFinish as a ratio of the limit (1.00 = exactly the limit).
// The limit is the reference here; the goal is every ratio within 0.90..1.10.
//
//   bench_ratelimit [--rounds 3] [--seconds 8] [--limits 256K,1M,4M,16M]
//                   [--kinds one_file,three_files]
//
// A low limit with three files keeps packets waiting for one of the three connections for
// longer than the packets' time limit (90 s), e.g. --limits 12K --kinds three_files
// --seconds 300: every packet must still go through without a time-out.
//
// Prints one line per round and a median line per limit. bench/bench-ratelimit.sh builds
// and runs it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/xpQuietDelegate.h"
#include "server/xpReferenceServer.h"
#include "support/TempDir.h"
#include "xpRESTfulSDK.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kUin = 4242;
constexpr int64_t kMiB = 1024 * 1024;

class BenchDelegate : public xpQuietDelegate {
 public:
  void onTaskFinish(const std::string& taskID, int code, const std::string&) override {
    std::lock_guard<std::mutex> guard(lock);
    finished[taskID] = code;
    done.notify_all();
  }
  void onTaskStop(const std::string& taskID) override { onTaskFinish(taskID, -1, ""); }
  // Counts the packets that ran into their time limit (the session's "time limit passed"
  // line, which arrives as the one "%s" argument of a transport line).
  void writeLog(int, const char*, const char*, const char*, int, const char*,
                const char* format, ...) override {
    if (std::strcmp(format, "%s") != 0) return;
    va_list args;
    va_start(args, format);
    const char* text = va_arg(args, const char*);
    va_end(args);
    if (text != nullptr && std::strstr(text, "time limit passed") != nullptr) ++timeOuts;
  }
  std::atomic<int> timeOuts{0};

  // Waits for every task of ids; false if one failed or did not end within the bound.
  bool waitAll(const std::vector<std::string>& ids) {
    std::unique_lock<std::mutex> guard(lock);
    const bool ended = done.wait_for(guard, std::chrono::minutes(10), [&] {
      for (const auto& id : ids) {
        if (!finished.count(id)) return false;
      }
      return true;
    });
    if (!ended) return false;
    for (const auto& id : ids) {
      if (finished[id] != 0) return false;
    }
    return true;
  }

  std::mutex lock;
  std::condition_variable done;
  std::map<std::string, int> finished;  // guarded by lock
};

// "256K" -> 262144; K, M as 1024s.
int64_t parseRate(const std::string& text) {
  const int64_t value = std::atoll(text.c_str());
  const char suffix = text.empty() ? '\0' : text.back();
  if (suffix == 'K' || suffix == 'k') return value * 1024;
  if (suffix == 'M' || suffix == 'm') return value * kMiB;
  return value;
}

class Bench {
 public:
  Bench(xpReferenceServer& server, BenchDelegate& delegate, TempDir& dir)
      : server_(server), delegate_(delegate), dir_(dir) {}

  // Uploads `files` files of `bytes` each at once under `limit`; seconds from the first
  // startTask to the last onTaskFinish, or a negative value when an upload failed.
  double upload(int64_t limit, int files, int64_t bytes) {
    std::vector<std::string> ids;
    for (int i = 0; i < files; ++i) ids.push_back(createTask(writeFile(bytes)));
    xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
    sdk->setUploadRateLimit(static_cast<uint64_t>(limit));
    const Clock::time_point start = Clock::now();
    for (const auto& id : ids) sdk->startTask(id);
    const bool ok = delegate_.waitAll(ids);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sdk->setUploadRateLimit(0);
    return ok ? seconds : -1;
  }

 private:
  std::string writeFile(int64_t bytes) {
    const std::string path = dir_.filePath("f" + std::to_string(next_++));
    std::string content(static_cast<size_t>(bytes), '\0');
    for (char& c : content) c = static_cast<char>(engine_());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string createTask(const std::string& path) {
    xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
    const std::vector<std::string> sha = sdk->calcSHA(path);
    return sdk->createXpUploadTask(kUin, path, server_.uploadKey(kUin, sha.back()), sha, "",
                                   "127.0.0.1", 0, false, "", 0, 0, 0);
  }

  xpReferenceServer& server_;
  BenchDelegate& delegate_;
  TempDir& dir_;
  std::mt19937_64 engine_{static_cast<uint64_t>(Clock::now().time_since_epoch().count())};
  int next_ = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const int rounds = args.count("--rounds") ? std::atoi(args["--rounds"].c_str()) : 3;
  const double targetSeconds = args.count("--seconds") ? std::atof(args["--seconds"].c_str()) : 8;
  std::vector<int64_t> limits;
  std::stringstream list(args.count("--limits") ? args["--limits"] : "256K,1M,4M,16M");
  for (std::string item; std::getline(list, item, ',');) limits.push_back(parseRate(item));

  TempDir dir;
  xpReferenceServer::Options options;
  options.reportPort = -1;
  xpReferenceServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "reference server: %s\n", error.c_str());
    return 1;
  }
  auto delegate = std::make_shared<BenchDelegate>();
  xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
  sdk->init("", "bench", "linux", "1.0", "bench-qua", false, 1, delegate);
  sdk->setUploadHost("127.0.0.1:" + std::to_string(server.httpsPort()));
  sdk->setReportHost("127.0.0.1:9");
  sdk->setCAFile(server.caPemPath());
  Bench bench(server, *delegate, dir);
  // The first upload of the process also runs the link speed test; keep it out of the figures.
  if (bench.upload(0, 1, kMiB) < 0) {
    std::fprintf(stderr, "warm-up upload failed\n");
    return 1;
  }

  int failures = 0;
  auto measure = [&](const char* kind, int64_t limit, int files) {
    const int64_t perFile = std::max<int64_t>(
        64 * 1024, static_cast<int64_t>(static_cast<double>(limit) * targetSeconds) / files);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      const double seconds = bench.upload(limit, files, perFile);
      if (seconds < 0) {
        ++failures;
        std::printf("%s limit=%lld round=%d failed timeouts=%d\n", kind,
                    static_cast<long long>(limit), round, delegate->timeOuts.exchange(0));
        continue;
      }
      const double achieved = static_cast<double>(perFile * files) / seconds;
      ratios.push_back(achieved / static_cast<double>(limit));
      std::printf(
          "%s limit=%lld round=%d bytes=%lld seconds=%.3f achieved=%.0f ratio=%.3f timeouts=%d\n",
          kind, static_cast<long long>(limit), round, static_cast<long long>(perFile * files),
          seconds, achieved, ratios.back(), delegate->timeOuts.exchange(0));
      std::fflush(stdout);
    }
    if (ratios.empty()) return;
    std::printf("%s limit=%lld median_ratio=%.3f min_ratio=%.3f max_ratio=%.3f within_10pct=%s\n",
                kind, static_cast<long long>(limit), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()),
                std::all_of(ratios.begin(), ratios.end(),
                            [](double r) { return r >= 0.9 && r <= 1.1; })
                    ? "yes"
                    : "no");
    std::fflush(stdout);
  };
  const std::string kinds = args.count("--kinds") ? args["--kinds"] : "one_file,three_files";
  if (kinds.find("one_file") != std::string::npos) {
    for (int64_t limit : limits) measure("one_file", limit, 1);
  }
  if (kinds.find("three_files") != std::string::npos) {
    measure("three_files", limits.size() > 1 ? limits[1] : limits[0], 3);
  }
  std::fflush(stdout);
  std::_Exit(failures == 0 ? 0 : 1);  // the library's threads run for the life of the process
}
