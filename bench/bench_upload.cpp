// Upload figures of the library against a reference server running in another process (so
// the measured process holds only the client): one big file (wall time, client CPU seconds,
// peak RSS) or many small files one after another, each started from the previous one's
// onTaskFinish (median startTask -> onTaskFinish). Hashing runs before the clock starts.
//
//   bench_upload file  --host 127.0.0.1:PORT --ca CA.pem --secret-file F --path FILE
//   bench_upload small --host 127.0.0.1:PORT --ca CA.pem --secret-file F --dir DIR
//                      [--count 200] [--size 4096]
//
// Prints one line of key=value figures. scripts/bench_upload.sh runs the whole comparison.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "server/xpReferenceServer.h"
#include "bench/xpQuietDelegate.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kUin = 4242;
std::string gSecret;  // the server's upload-key secret (--secret-file)

// The quiet host, with final callbacks handed to a hook.
class BenchDelegate : public xpQuietDelegate {
 public:
  std::function<void(const std::string&, int)> onFinal;

  void onTaskFinish(const std::string& taskID, int code, const std::string&) override {
    onFinal(taskID, code);
  }
  void onTaskStop(const std::string& taskID) override { onFinal(taskID, -1); }
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::map<std::string, std::string> parseArgs(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  return args;
}

std::string createTask(const std::string& path, const std::vector<std::string>& sha) {
  return xpRESTfulSDK::sharedInstance()->createXpUploadTask(
      kUin, path, xpReferenceServer::uploadKey(gSecret, kUin, sha.back()), sha, "", "127.0.0.1",
      0, false, "", 0, 0, 0);
}

int runFile(BenchDelegate& delegate, const std::string& path) {
  const std::vector<std::string> sha = xpRESTfulSDK::sharedInstance()->calcSHA(path);
  if (sha.empty()) {
    std::fprintf(stderr, "cannot hash %s\n", path.c_str());
    return 1;
  }
  const long rssAfterHash = maxRssKiB();
  std::mutex lock;
  std::condition_variable done;
  int code = -2;
  delegate.onFinal = [&](const std::string&, int c) {
    std::lock_guard<std::mutex> guard(lock);
    code = c;
    done.notify_all();
  };
  const std::string taskID = createTask(path, sha);
  const double cpuStart = cpuSeconds();
  const auto start = Clock::now();
  xpRESTfulSDK::sharedInstance()->startTask(taskID);
  {
    std::unique_lock<std::mutex> guard(lock);
    done.wait_for(guard, std::chrono::minutes(30), [&] { return code != -2; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  const int64_t bytes = xpRESTfulSDK::sharedInstance()->getFileSize(path);
  std::printf("library_upload bytes=%lld seconds=%.3f mib_per_s=%.1f cpu_seconds=%.3f "
              "max_rss_kib=%ld max_rss_after_hash_kib=%ld code=%d\n",
              static_cast<long long>(bytes), seconds, bytes / 1048576.0 / seconds, cpu,
              maxRssKiB(), rssAfterHash, code);
  return code == 0 ? 0 : 1;
}

int runSmall(BenchDelegate& delegate, const std::string& dir, int count, int64_t size) {
  std::mt19937_64 engine(Clock::now().time_since_epoch().count());
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> shas;
  for (int i = 0; i < count; ++i) {
    const std::string path = dir + "/small" + std::to_string(i) + ".bin";
    std::string content(static_cast<size_t>(size), '\0');
    for (char& c : content) c = static_cast<char>(engine());
    std::ofstream(path, std::ios::binary) << content;
    paths.push_back(path);
    shas.push_back(xpRESTfulSDK::sharedInstance()->calcSHA(path));
  }
  std::mutex lock;
  std::condition_variable done;
  std::vector<double> latenciesMs;
  int failures = 0;
  Clock::time_point started;
  int next = 0;
  auto startNext = [&]() {
    const std::string taskID = createTask(paths[next], shas[next]);
    ++next;
    started = Clock::now();
    xpRESTfulSDK::sharedInstance()->startTask(taskID);
  };
  delegate.onFinal = [&](const std::string&, int code) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::lock_guard<std::mutex> guard(lock);
    latenciesMs.push_back(ms);
    if (code != 0) ++failures;
    if (next < count) {
      startNext();  // from the callback thread, as a host chaining uploads would
    } else {
      done.notify_all();
    }
  };
  {
    std::unique_lock<std::mutex> guard(lock);
    startNext();
    done.wait_for(guard, std::chrono::minutes(5),
                  [&] { return static_cast<int>(latenciesMs.size()) == count; });
  }
  std::vector<double> sorted = latenciesMs;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) return 1;
  std::printf("small_files count=%zu size=%lld median_ms=%.2f p90_ms=%.2f max_ms=%.2f "
              "failures=%d\n",
              sorted.size(), static_cast<long long>(size), sorted[sorted.size() / 2],
              sorted[sorted.size() * 9 / 10], sorted.back(), failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_upload file|small --host H --ca CA ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  auto args = parseArgs(argc, argv);
  std::ifstream secretFile(args["--secret-file"]);
  if (!std::getline(secretFile, gSecret) || gSecret.empty()) {
    std::fprintf(stderr, "no secret in %s\n", args["--secret-file"].c_str());
    return 2;
  }
  auto delegate = std::make_shared<BenchDelegate>();
  delegate->onFinal = [](const std::string&, int) {};
  xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
  sdk->init("", "bench", "linux", "1.0", "bench-qua", false, 1, delegate);
  sdk->setUploadHost(args["--host"]);
  sdk->setCAFile(args["--ca"]);
  int rc = 2;
  if (mode == "file") {
    rc = runFile(*delegate, args["--path"]);
  } else if (mode == "small") {
    const int count = args.count("--count") ? std::stoi(args["--count"]) : 200;
    const int64_t size = args.count("--size") ? std::stoll(args["--size"]) : 4096;
    rc = runSmall(*delegate, args["--dir"], count, size);
  }
  std::fflush(stdout);
  std::_Exit(rc);  // the library's threads run for the life of the process
}
