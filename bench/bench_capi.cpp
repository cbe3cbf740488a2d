// The cost of one call through the C interface against the same call on the class, with the
// same host behind each (a quiet delegate: files read with pread, log lines dropped; the C
// side reaches it through a C callbacks table, as a C host's functions would be reached):
//   StartUnknownTask: startTask with an ID nobody registered: the boundary, the string copy
//     and one ERROR log line (which the C side formats for write_log; the class hands the
//     format on unformatted);
//   FileSize: getFileSize of a small file: five file callbacks (create, open, size, close,
//     destroy), no log line.
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=N so the two
// sides of each pair alternate (bench/bench-capi.sh does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "bench/xpQuietDelegate.h"
#include "support/xpCTableHost.h"
#include "xpRESTfulSDK.h"
#include "xpupload.h"

namespace {

std::shared_ptr<xpQuietDelegate> host() {
  static auto* delegate = new std::shared_ptr<xpQuietDelegate>(new xpQuietDelegate());
  return *delegate;  // never destroyed: the library keeps it for the process
}

void initClass() {
  xpRESTfulSDK::sharedInstance()->init("", "bench", "linux", "1.0", "bench", false, 1, host());
}

void initC() {
  static const xpupload_callbacks table = xpCTableFor(host().get());
  xpupload_init("", "bench", "linux", "1.0", "bench", 1, &table);
}

const std::string& smallFile() {
  static const std::string* path = [] {
    auto* p = new std::string("/tmp/xpupload-bench-capi-" + std::to_string(getpid()));
    std::FILE* f = std::fopen(p->c_str(), "wb");
    std::fputs("a small file", f);
    std::fclose(f);
    return p;
  }();
  return *path;
}

const char* const kUnknownTask = "{\"fileID\": \"/nowhere/file.bin\", \"seq\": 0}";

void StartUnknownTask_Class(benchmark::State& state) {
  initClass();
  const std::string id = kUnknownTask;
  for (auto _ : state) xpRESTfulSDK::sharedInstance()->startTask(id);
}

void StartUnknownTask_C(benchmark::State& state) {
  initC();
  for (auto _ : state) benchmark::DoNotOptimize(xpupload_start_task(kUnknownTask));
}

void FileSize_Class(benchmark::State& state) {
  initClass();
  const std::string& path = smallFile();
  for (auto _ : state) benchmark::DoNotOptimize(xpRESTfulSDK::sharedInstance()->getFileSize(path));
}

void FileSize_C(benchmark::State& state) {
  initC();
  const char* path = smallFile().c_str();
  int64_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(xpupload_get_file_size(path, &size));
}

BENCHMARK(StartUnknownTask_Class);
BENCHMARK(StartUnknownTask_C);
BENCHMARK(FileSize_Class);
BENCHMARK(FileSize_C);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(smallFile().c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the library's threads run for the life of the process
}
