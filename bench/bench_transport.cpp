// Transport measurements on loopback, with real TLS against a generated CA:
//   BM_PickupLatency      a request added while 3 transfers wait on a stalled server: time
//                         from postForm to its first byte at the server (median in counters)
//   BM_UploadVersusCurl   1 GiB in 512 KiB form posts through the shared upload session
//                         (3 connections) against `curl` posting the same bytes in one request
//                         to the same sink, alternating; client CPU seconds of both (and, for
//                         reference, of one curl process making the same 2048 posts)
//   BM_IdleCpu            process CPU while a session idles, and while 3 transfers wait
// The sink of BM_UploadVersusCurl runs in a child process so that the CPU figures hold the
// client alone. Run: build/bench/bench_transport (see bench/bench-transport.sh).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestDelegate.h"
#include "support/xpRequestProbe.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "transport/mcpwRequest.h"
#include "transport/mcpwSession.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using Clock = std::chrono::steady_clock;
// 512 KiB posts unless XP_BENCH_SLICE_BYTES says otherwise: small posts show the cost of a
// request apart from the cost of its bytes.
const size_t kSlice = [] {
  const char* bytes = std::getenv("XP_BENCH_SLICE_BYTES");
  return bytes != nullptr ? std::strtoull(bytes, nullptr, 10) : size_t{524288};
}();
// 1 GiB unless XP_BENCH_UPLOAD_MIB says otherwise (for profiling runs).
const size_t kTotal = [] {
  const char* mib = std::getenv("XP_BENCH_UPLOAD_MIB");
  return (mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}();

void initCore() {
  static const bool done = [] {
    xpRESTfulSDKPrv::sharedInstance()->init("", "bench", "linux", "1.0.0", "qua", false, 1,
                                            std::make_shared<TestDelegate>());
    xpRESTfulSDKPrv::sharedInstance()->setCAFile(xpTestTlsFiles::shared().caFile);
    return true;
  }();
  (void)done;
}

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A TCP listener that notes when the first byte of each connection arrives, then hangs up.
class FirstByteServer {
 public:
  FirstByteServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FirstByteServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  // Waits (bounded) for the next first byte; its arrival time.
  bool next(Clock::time_point& at) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!cond_.wait_for(lock, std::chrono::seconds(5), [this] { return !arrivals_.empty(); })) {
      return false;
    }
    at = arrivals_.front();
    arrivals_.erase(arrivals_.begin());
    return true;
  }

 private:
  void run() {
    while (!stop_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char byte;
      if (::recv(client, &byte, 1, 0) == 1) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(lock_);
        arrivals_.push_back(now);
        cond_.notify_all();
      }
      ::close(client);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<Clock::time_point> arrivals_;
};

std::shared_ptr<mcpw::Request> formRequest(const std::shared_ptr<mcpw::Session>& session,
                                           const std::string& url, const xpRequestProbe& probe) {
  HeaderMap headers;
  headers["Expect"] = " ";
  RequestSettings trusting;
  trusting.caFile = xpTestTlsFiles::shared().caFile;
  trusting.timeLimitSeconds = 30;
  return std::make_shared<mcpw::Request>(session, trusting, url, headers, "",
                                         FormFields{{"a", "b"}}, probe.progress(), probe.body(),
                                         probe.done());
}

void BM_PickupLatency(benchmark::State& state) {
  initCore();
  auto stalled = xpTestHttpServer::https();
  xpTestHttpServer* server = stalled.get();
  stalled->setHandler([server](const xpTestHttpServer::Recorded&, httplib::Response& response) {
    server->stallUntilReleased(std::chrono::seconds(120));
    response.set_content("late", "text/plain");
  });
  FirstByteServer firstByte;
  auto session = std::make_shared<mcpw::Session>(4);
  std::vector<xpRequestProbe> waiting(3);
  for (auto& probe : waiting) formRequest(session, stalled->url("/slow"), probe)->postForm();
  if (!stalled->waitForRequests(3, std::chrono::seconds(10))) {
    state.SkipWithError("the three slow transfers did not start");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(firstByte.port()) + "/fast";
  std::vector<double> latencies;
  for (auto _ : state) {
    xpRequestProbe probe;
    auto request = formRequest(session, url, probe);
    const auto start = Clock::now();
    request->postForm();
    Clock::time_point arrived;
    if (!firstByte.next(arrived)) {
      state.SkipWithError("no first byte");
      break;
    }
    const double seconds = std::chrono::duration<double>(arrived - start).count();
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1e6);
    probe.waitDone();
  }
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p90_us"] = latencies[latencies.size() * 9 / 10];
    state.counters["max_us"] = latencies.back();
  }
  stalled->release();
  for (auto& probe : waiting) probe.waitDone();
}
BENCHMARK(BM_PickupLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The sink: an HTTPS server in a child process that drops what it receives.
class SinkProcess {
 public:
  SinkProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const xpTestTlsFiles& tls = xpTestTlsFiles::shared();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      {
        xpTestHttpServer sink(tls.certFile, tls.keyFile);
        sink.keepConnectionsAlive();
        sink.dropContents();
        const int port = sink.port();
        if (::write(fds[1], &port, sizeof(port)) != sizeof(port)) ::_exit(1);
        ::pause();  // until SIGTERM
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port_, sizeof(port_)) != sizeof(port_)) port_ = 0;
    ::close(fds[0]);
  }
  ~SinkProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Posts kTotal bytes as 512 KiB form posts, keeping a few requests ahead of the loop.
bool uploadThroughWrapper(const std::string& url, const std::string& slice) {
  auto wrapper = std::make_shared<xpMultiCurlWrapper>();
  std::mutex lock;
  std::condition_variable cond;
  size_t inFlight = 0, failed = 0;
  HeaderMap headers;
  headers["Expect"] = " ";
  headers["Content-Type"] = "multipart/form-data";
  const size_t count = kTotal / kSlice;
  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock<std::mutex> guard(lock);
      cond.wait(guard, [&] { return inFlight < 6; });
      ++inFlight;
    }
    // One copy of the stretch, as a data packet makes when it reads the file.
    FormFields form = {{"json", "{\"cmd\":247161}"}, {"file", slice}};
    wrapper->postRequest("bench", url, headers, "cmd=247161&offset=" + std::to_string(i * kSlice),
                         xpRESTfulSDKPrv::sharedInstance()->snapshot()->upload, std::move(form),
                         [](int64_t, int64_t) {},
                         [&](int32_t code, const std::string&, const std::string&) {
                           std::lock_guard<std::mutex> guard(lock);
                           --inFlight;
                           if (code != 0) ++failed;
                           cond.notify_all();
                         });
  }
  std::unique_lock<std::mutex> guard(lock);
  cond.wait(guard, [&] { return inFlight == 0; });
  return failed == 0;
}

// curl's client CPU for the same bytes in one multipart request.
double curlCpuSeconds(const std::string& url, const std::string& file, bool& ok) {
  const double before = cpuSeconds(RUSAGE_CHILDREN);
  const std::string command = "curl -sS -o /dev/null --fail --cacert '" +
                              xpTestTlsFiles::shared().caFile + "' -H 'Expect:' -F 'file=@" +
                              file + "' '" + url + "'";
  ok = std::system(command.c_str()) == 0;
  return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// The same bytes as kTotal / kSlice separate curl requests of one 512 KiB part each, all in one
// curl process (one kept-alive connection): curl's own per-request cost, for reference.
double curlManyPostsCpuSeconds(const std::string& url, const std::string& sliceFile, bool& ok) {
  const std::string config = sliceFile + ".curlrc";
  {
    std::ofstream out(config);
    for (size_t i = 0; i < kTotal / kSlice; ++i) {
      out << "url = \"" << url << "?offset=" << i * kSlice << "\"\n"
          << "cacert = \"" << xpTestTlsFiles::shared().caFile << "\"\n"
          << "header = \"Expect:\"\nform = \"file=@" << sliceFile << "\"\n"
          << "output = \"/dev/null\"\nsilent\nshow-error\nfail\n";
      if (i + 1 < kTotal / kSlice) out << "next\n";
    }
  }
  const double before = cpuSeconds(RUSAGE_CHILDREN);
  ok = std::system(("curl -K '" + config + "'").c_str()) == 0;
  std::remove(config.c_str());
  return cpuSeconds(RUSAGE_CHILDREN) - before;
}

void BM_UploadVersusCurl(benchmark::State& state) {
  initCore();
  SinkProcess sink;
  if (sink.port() == 0) {
    state.SkipWithError("sink did not start");
    return;
  }
  std::string slice(kSlice, '\0');
  for (size_t i = 0; i < slice.size(); ++i) slice[i] = static_cast<char>(i * 2654435761u >> 24);
  const std::string file = xpTestTlsFiles::shared().directory + "/payload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < kTotal / kSlice; ++i) out.write(slice.data(), slice.size());
  }
  const std::string sliceFile = xpTestTlsFiles::shared().directory + "/slice.bin";
  {
    std::ofstream out(sliceFile, std::ios::binary);
    out.write(slice.data(), slice.size());
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(sink.port()) + "/ftnup_v1/lumora";
  double ours = 0, oursPosting = 0, theirs = 0, theirsMany = 0, oursWall = 0, theirsWall = 0;
  int rounds = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round, ++rounds) {
      auto start = Clock::now();
      const double before = cpuSeconds(RUSAGE_SELF);
      const double postingBefore = cpuSeconds(RUSAGE_THREAD);
      if (!uploadThroughWrapper(url, slice)) state.SkipWithError("a library post failed");
      ours += cpuSeconds(RUSAGE_SELF) - before;
      oursPosting += cpuSeconds(RUSAGE_THREAD) - postingBefore;
      oursWall += std::chrono::duration<double>(Clock::now() - start).count();
      start = Clock::now();
      bool ok = false;
      theirs += curlCpuSeconds(url, file, ok);
      theirsWall += std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) state.SkipWithError("curl failed");
      theirsMany += curlManyPostsCpuSeconds(url, sliceFile, ok);
      if (!ok) state.SkipWithError("curl (many posts) failed");
    }
  }
  std::remove(file.c_str());
  std::remove(sliceFile.c_str());
  state.counters["lib_cpu_s_per_GiB"] = ours / rounds;
  state.counters["lib_posting_thread_cpu_s_per_GiB"] = oursPosting / rounds;
  state.counters["curl_cpu_s_per_GiB"] = theirs / rounds;
  state.counters["curl_512KiB_posts_cpu_s_per_GiB"] = theirsMany / rounds;
  state.counters["lib_wall_s_per_GiB"] = oursWall / rounds;
  state.counters["curl_wall_s_per_GiB"] = theirsWall / rounds;
  state.counters["lib_efficiency_vs_curl"] = ours > 0 ? theirs / ours : 0;
}
BENCHMARK(BM_UploadVersusCurl)->Iterations(1)->Unit(benchmark::kSecond);

// Process CPU over a quiet second: an idle session, then one whose 3 transfers all wait.
void BM_IdleCpu(benchmark::State& state) {
  initCore();
  const bool waiting = state.range(0) == 1;
  auto stalled = xpTestHttpServer::https();
  xpTestHttpServer* server = stalled.get();
  stalled->setHandler([server](const xpTestHttpServer::Recorded&, httplib::Response& response) {
    server->stallUntilReleased(std::chrono::seconds(120));
    response.set_content("late", "text/plain");
  });
  auto session = std::make_shared<mcpw::Session>(3);
  std::vector<xpRequestProbe> probes(waiting ? 3 : 0);
  for (auto& probe : probes) formRequest(session, stalled->url("/slow"), probe)->postForm();
  if (waiting) stalled->waitForRequests(3, std::chrono::seconds(10));
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    cpu += cpuSeconds(RUSAGE_SELF) - before;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / (2.0 * state.iterations());
  stalled->release();
  for (auto& probe : probes) probe.waitDone();
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
