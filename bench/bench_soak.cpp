// Soak run: uploads in a loop for a while with random faults (refusals, bodies that are not
// JSON, HTTP 500, connections closed mid-request), random stops and connection resets, and a
// line every minute with the uploading process's RSS and thread count, both of which must
// stay flat. The reference server runs in a child process, so the figures are the client's.
//
//   bench_soak [--minutes 10] [--report-seconds 60] [--dir DIR]
//
// scripts/soak.sh builds and runs it. It is a script for long runs, not a CI test.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/xpQuietDelegate.h"
#include "server/xpReferenceServer.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

namespace {

constexpr int64_t kUin = 4242;
constexpr int64_t kBlock = 524288;

// The quiet host, counting outcomes.
class SoakDelegate : public xpQuietDelegate {
 public:
  void onTaskFinish(const std::string& taskID, int code, const std::string&) override {
    if (code != 0) {
      std::lock_guard<std::mutex> lock(lock_);
      ++failureCodes_[code];
    }
    finish(taskID, code == 0 ? "ok" : "failed");
  }
  // The most frequent failure code so far and its count ("-" when none failed).
  std::string topFailure() {
    std::lock_guard<std::mutex> lock(lock_);
    std::pair<int, long> top{0, 0};
    for (const auto& entry : failureCodes_)
      if (entry.second > top.second) top = entry;
    return top.second ? std::to_string(top.first) + "x" + std::to_string(top.second) : "-";
  }
  void onTaskStop(const std::string& taskID) override { finish(taskID, "stopped"); }

  // Waits for taskID's final callback; false after the timeout (a hang).
  bool waitFor(const std::string& taskID, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return done_.erase(taskID) > 0; });
  }
  std::map<std::string, long> counts() {
    std::lock_guard<std::mutex> lock(lock_);
    return counts_;
  }

 private:
  void finish(const std::string& taskID, const char* kind) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++counts_[kind];
      done_.insert({taskID, true});
    }
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, bool> done_;
  std::map<std::string, long> counts_;
  std::map<int, long> failureCodes_;
};

long statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

std::vector<std::string> blockStates(const std::string& path) {
  return xpRESTfulSDK::sharedInstance()->calcSHA(path);
}

// The child: serves until its parent's pipe closes, applying one fault rule per line.
[[noreturn]] void runServer(const std::string& dir, int commands, int ready) {
  xpReferenceServer::Options options;
  options.dataDir = dir + "/server";
  options.reportPort = -1;
  options.secret = "soak-secret";
  options.caPemPath = dir + "/ca.pem";
  options.faults.stallLimit = std::chrono::milliseconds(3000);
  xpReferenceServer server(options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.c_str());
    std::_Exit(1);
  }
  const std::string port = std::to_string(server.httpsPort()) + "\n";
  if (write(ready, port.data(), port.size()) < 0) std::_Exit(1);
  std::string line;
  char c;
  while (read(commands, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    xpReferenceServer::FaultRule rule;
    if (xpReferenceServer::parseFaultRule(line, rule)) server.addFault(rule);
    line.clear();
  }
  server.stop();
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 10;
  int reportSeconds = 60;
  std::string dir = "/tmp/xpupload-soak";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--minutes") minutes = std::atof(argv[i + 1]);
    else if (flag == "--report-seconds") reportSeconds = std::atoi(argv[i + 1]);
    else if (flag == "--dir") dir = argv[i + 1];
  }
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());

  int commandPipe[2], readyPipe[2];
  if (pipe(commandPipe) != 0 || pipe(readyPipe) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(commandPipe[1]);
    close(readyPipe[0]);
    runServer(dir, commandPipe[0], readyPipe[1]);
  }
  close(commandPipe[0]);
  close(readyPipe[1]);
  char portText[32] = {0};
  if (read(readyPipe[0], portText, sizeof portText - 1) <= 0) return 1;
  const std::string host = "127.0.0.1:" + std::to_string(std::atoi(portText));

  auto delegate = std::make_shared<SoakDelegate>();
  xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
  sdk->init(dir, "soak", "linux", "1.0", "V1_LNX_SOAK", false, 1, delegate);
  sdk->setUploadHost(host);
  sdk->setCAFile(dir + "/ca.pem");
  sdk->setReportHost("127.0.0.1:9");  // nothing listens: reports fail fast and cost nothing

  std::mt19937 rng(2026);
  const char* faults[] = {"data:refuse:1:1:200500", "data:notjson", "data:http500",
                          "data:close",             "control:refuse:1:1:5", "addchannel:close",
                          "control:notjson",        "data:refuse:1:3:200500"};
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    const std::string path = dir + "/file" + std::to_string(i);
    std::ofstream out(path, std::ios::binary);
    const int64_t size = 1 + static_cast<int64_t>(rng() % (6 * kBlock));
    std::string bytes(static_cast<size_t>(size), '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    out << bytes;
    files.push_back(path);
  }

  const auto start = std::chrono::steady_clock::now();
  auto nextReport = start;
  long hangs = 0, round = 0;
  std::printf("minute rss_kib threads ok failed stopped hangs top_failure\n");
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(minutes * 60)) {
    const std::string& path = files[rng() % files.size()];
    {
      // A fresh stretch each time, so the server's store never answers "already here".
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(0);
      const std::string stamp = "round " + std::to_string(++round);
      f.write(stamp.data(), static_cast<std::streamsize>(stamp.size()));
    }
    if (rng() % 3 == 0) {
      const std::string line = std::string(faults[rng() % (sizeof faults / sizeof *faults)]) + "\n";
      if (write(commandPipe[1], line.data(), line.size()) < 0) break;
    }
    const std::vector<std::string> sha = blockStates(path);
    const std::string taskID = sdk->createXpUploadTask(
        kUin, path, xpReferenceServer::uploadKey("soak-secret", kUin, sha.back()), sha, "",
        "127.0.0.1", 0, false, "", 0, 0, 0);
    sdk->startTask(taskID);
    const unsigned action = rng() % 20;
    if (action == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
      sdk->stopTask(taskID);
    } else if (action == 1) {
      sdk->resetConnection();
    }
    if (!delegate->waitFor(taskID, std::chrono::seconds(120))) ++hangs;

    const auto now = std::chrono::steady_clock::now();
    if (now >= nextReport) {
      const auto counts = delegate->counts();
      auto get = [&](const char* k) { auto it = counts.find(k); return it == counts.end() ? 0L : it->second; };
      std::printf("%6.1f %7ld %7ld %5ld %6ld %7ld %5ld %s\n",
                  std::chrono::duration<double>(now - start).count() / 60, statusField("VmRSS"),
                  statusField("Threads"), get("ok"), get("failed"), get("stopped"), hangs,
                  delegate->topFailure().c_str());
      std::fflush(stdout);
      nextReport = now + std::chrono::seconds(reportSeconds);
      // Finished files are of no further use and would fill the disk over a long run.
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(dir + "/server/store", ignored))
        std::filesystem::remove(entry.path(), ignored);
    }
  }
  sdk->fini();
  close(commandPipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("soak: %ld hangs\n", hangs);
  return hangs == 0 ? 0 : 1;
}
