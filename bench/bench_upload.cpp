// Upload figures of the library against a reference server running in another process (so
// the measured process holds only the client): one big file (wall time, client CPU seconds,
// peak RSS) or many files through one process, as a host uploading a folder would: every
// file is hashed first (outside the clock), then IN_FLIGHT tasks run at a time, each
// finished task starting the next one from onTaskFinish. Figures: files per second over
// the whole batch, and the median and 90th percentile startTask -> onTaskFinish.
//
//   bench_upload file --host 127.0.0.1:PORT --ca CA.pem --secret-file F --path FILE
//   bench_upload many --host 127.0.0.1:PORT --ca CA.pem --secret-file F --dir DIR
//                     [--in-flight 3] [--count N --size BYTES]
//     every regular file of DIR, in name order; with --count, first writes N files of
//     BYTES random bytes there (small0.bin ...).
//   either mode: [--report-host HOST:PORT] where statistics go (default --host: the records
//   then fail fast, but never leave the machine); [--trace FILE] writes every log line with
//   a steady-clock microsecond stamp and the thread, for a timeline of where an upload waits
//   (the figures then include it); [--api cpp|c] drives the library through the class (the
//   default) or through the C interface of xpupload.h with a C callbacks table, to measure
//   what the C layer costs (bench/bench-capi.sh pairs the two).
//
// Prints one line of key=value figures. bench/bench_upload.sh runs the whole comparison.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/xpQuietDelegate.h"
#include "server/xpReferenceServer.h"
#include "support/xpCTableHost.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"
#include "xpupload.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kUin = 4242;
std::string gSecret;  // the server's upload-key secret (--secret-file)
bool gCInterface = false;  // --api c

// The quiet host, with final callbacks handed to a hook.
class BenchDelegate : public xpQuietDelegate {
 public:
  std::function<void(const std::string&, int)> onFinal;
  std::FILE* trace = nullptr;  // --trace
  std::mutex traceLock;

  void writeLog(int, const char*, const char*, const char*, int, const char* threadId,
                const char* format, ...) override {
    if (trace == nullptr) return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            Clock::now().time_since_epoch())
                            .count();
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(traceLock);
    std::fprintf(trace, "%lld %s %s\n", static_cast<long long>(micros), threadId, text);
  }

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

// CPU seconds of each thread of the process, busiest first ("tid:seconds ..."), so a figure
// shows whether one thread (the transfer loop) is what limits it.
std::string cpuByThread() {
  std::vector<std::pair<double, std::string>> threads;
  const long ticks = sysconf(_SC_CLK_TCK);
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return std::string();
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double seconds = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) seconds += std::stod(field) / static_cast<double>(ticks);
    }
    threads.emplace_back(seconds, entry->d_name);
  }
  closedir(dir);
  std::sort(threads.rbegin(), threads.rend());
  std::string text;
  for (const auto& thread : threads) {
    if (thread.first < 0.005) continue;
    char item[64];
    std::snprintf(item, sizeof item, "%s%s:%.2f", text.empty() ? "" : ",", thread.second.c_str(),
                  thread.first);
    text += item;
  }
  return text;
}

std::map<std::string, std::string> parseArgs(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  return args;
}

// The calls a host makes per file, through the class or the C interface (--api).
std::vector<std::string> hashFile(const std::string& path) {
  if (!gCInterface) return xpRESTfulSDK::sharedInstance()->calcSHA(path);
  const std::string states = xpCCalcSha(path);
  std::vector<std::string> list;
  for (size_t at = 0; at < states.size(); at += XPUPLOAD_BLOCK_STATE_SIZE) {
    list.push_back(states.substr(at, XPUPLOAD_BLOCK_STATE_SIZE));
  }
  return list;
}

std::string createTask(const std::string& path, const std::vector<std::string>& sha) {
  const std::string key = xpReferenceServer::uploadKey(gSecret, kUin, sha.back());
  if (!gCInterface) {
    return xpRESTfulSDK::sharedInstance()->createXpUploadTask(kUin, path, key, sha, "",
                                                              "127.0.0.1", 0, false, "", 0, 0, 0);
  }
  std::string states;
  for (const std::string& entry : sha) states += entry;
  return xpCCreateTask(kUin, path, states, key);
}

void startTask(const std::string& taskID) {
  if (gCInterface) {
    xpupload_start_task(taskID.c_str());
  } else {
    xpRESTfulSDK::sharedInstance()->startTask(taskID);
  }
}

int64_t fileSize(const std::string& path) {
  int64_t size = 0;
  if (gCInterface) return xpupload_get_file_size(path.c_str(), &size) == XPUPLOAD_OK ? size : 0;
  return xpRESTfulSDK::sharedInstance()->getFileSize(path);
}

int runFile(BenchDelegate& delegate, const std::string& path) {
  const std::vector<std::string> sha = hashFile(path);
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
  startTask(taskID);
  {
    std::unique_lock<std::mutex> guard(lock);
    done.wait_for(guard, std::chrono::minutes(30), [&] { return code != -2; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  const int64_t bytes = fileSize(path);
  std::printf("library_upload api=%s bytes=%lld seconds=%.3f mib_per_s=%.1f cpu_seconds=%.3f "
              "max_rss_kib=%ld max_rss_after_hash_kib=%ld code=%d thread_cpu_seconds=%s\n",
              gCInterface ? "c" : "cpp", static_cast<long long>(bytes), seconds,
              bytes / 1048576.0 / seconds, cpu, maxRssKiB(), rssAfterHash, code,
              cpuByThread().c_str());
  return code == 0 ? 0 : 1;
}

// Writes count files of size random bytes into dir.
void writeRandomFiles(const std::string& dir, int count, int64_t size) {
  std::mt19937_64 engine(Clock::now().time_since_epoch().count());
  for (int i = 0; i < count; ++i) {
    std::string content(static_cast<size_t>(size), '\0');
    for (char& c : content) c = static_cast<char>(engine());
    std::ofstream(dir + "/small" + std::to_string(i) + ".bin", std::ios::binary) << content;
  }
}

std::vector<std::string> regularFiles(const std::string& dir) {
  std::vector<std::string> paths;
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return paths;
  while (dirent* entry = readdir(handle)) {
    const std::string path = dir + "/" + entry->d_name;
    struct stat st {};
    if (entry->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      paths.push_back(path);
    }
  }
  closedir(handle);
  std::sort(paths.begin(), paths.end());
  return paths;
}

int runMany(BenchDelegate& delegate, const std::string& dir, int inFlight) {
  const std::vector<std::string> paths = regularFiles(dir);
  std::vector<std::vector<std::string>> shas;
  int64_t bytes = 0;
  for (const auto& path : paths) {
    shas.push_back(hashFile(path));
    if (shas.back().empty()) {
      std::fprintf(stderr, "cannot hash %s\n", path.c_str());
      return 1;
    }
    bytes += fileSize(path);
  }
  const size_t count = paths.size();
  if (count == 0 || inFlight < 1) return 2;

  std::mutex lock;
  std::condition_variable done;
  std::map<std::string, Clock::time_point> startedAt;  // by task ID
  std::vector<double> latenciesMs;
  int failures = 0;
  size_t next = 0;
  // Called with lock held: creates and starts the next file's task, as a host would.
  auto startNext = [&]() {
    const std::string taskID = createTask(paths[next], shas[next]);
    ++next;
    startedAt[taskID] = Clock::now();
    startTask(taskID);
  };
  delegate.onFinal = [&](const std::string& taskID, int code) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(lock);
    auto it = startedAt.find(taskID);
    if (it != startedAt.end()) {
      latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
      startedAt.erase(it);
    }
    if (code != 0) ++failures;
    if (next < count) {
      startNext();  // from the callback thread, as a host chaining uploads would
    } else if (latenciesMs.size() == count) {
      done.notify_all();
    }
  };
  const double cpuStart = cpuSeconds();
  const auto start = Clock::now();
  {
    std::unique_lock<std::mutex> guard(lock);
    while (next < count && next < static_cast<size_t>(inFlight)) startNext();
    done.wait_for(guard, std::chrono::minutes(10), [&] { return latenciesMs.size() == count; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  std::lock_guard<std::mutex> guard(lock);
  std::vector<double> sorted = latenciesMs;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() != count) ++failures;  // some task never ended within the bound
  if (sorted.empty()) return 1;
  std::printf("many_files api=%s count=%zu bytes=%lld in_flight=%d seconds=%.3f files_per_s=%.1f "
              "mib_per_s=%.1f cpu_seconds=%.3f median_ms=%.2f p90_ms=%.2f max_ms=%.2f "
              "failures=%d thread_cpu_seconds=%s\n",
              gCInterface ? "c" : "cpp", count, static_cast<long long>(bytes), inFlight, seconds,
              count / seconds,
              bytes / 1048576.0 / seconds, cpu, sorted[sorted.size() / 2],
              sorted[sorted.size() * 9 / 10], sorted.back(), failures, cpuByThread().c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_upload file|many --host H --ca CA ...\n");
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
  if (args.count("--trace")) delegate->trace = std::fopen(args["--trace"].c_str(), "w");
  gCInterface = args.count("--api") && args["--api"] == "c";
  // Statistics go to the server's report port; never to the library's default host.
  const std::string reportHost = args.count("--report-host") ? args["--report-host"] : args["--host"];
  if (gCInterface) {
    static const xpupload_callbacks table = xpCTableFor(delegate.get());  // for the process
    xpupload_init("", "bench", "linux", "1.0", "bench-qua", 1, &table);
    xpupload_set_upload_host(args["--host"].c_str());
    xpupload_set_ca_file(args["--ca"].c_str());
    xpupload_set_report_host(reportHost.c_str());
  } else {
    xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
    sdk->init("", "bench", "linux", "1.0", "bench-qua", false, 1, delegate);
    sdk->setUploadHost(args["--host"]);
    sdk->setCAFile(args["--ca"]);
    sdk->setReportHost(reportHost);
  }
  int rc = 2;
  if (mode == "file") {
    rc = runFile(*delegate, args["--path"]);
  } else if (mode == "many") {
    if (args.count("--count")) {
      const int64_t size = args.count("--size") ? std::stoll(args["--size"]) : 4096;
      writeRandomFiles(args["--dir"], std::stoi(args["--count"]), size);
    }
    const int inFlight = args.count("--in-flight") ? std::stoi(args["--in-flight"]) : 3;
    rc = runMany(*delegate, args["--dir"], inFlight);
  }
  std::fflush(stdout);
  if (delegate->trace != nullptr) {
    std::lock_guard<std::mutex> guard(delegate->traceLock);
    std::fflush(delegate->trace);
  }
  std::_Exit(rc);  // the library's threads run for the life of the process
}
