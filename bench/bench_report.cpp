// What a statistics record costs its caller: a task record is built, logged and posted on the
// task queue, so its cost is paid by every finishing upload; the batch flush folds every line
// of a busy period on the detector thread. Reports go to the reference server's report
// endpoint on 127.0.0.1; the log lines go to the recording test delegate (its cost included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/xpReportCapture.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpBatchRecord.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpReportData.h"

namespace {

// What the core hands the report units it builds.
xpCoreViews coreViews() { return xpRESTfulSDKPrv::sharedInstance()->views(); }

xpReportCapture& capture() {
  static xpReportCapture* const c = [] {
    auto* made = new xpReportCapture();
    std::string error;
    if (!made->start(&error)) std::fprintf(stderr, "report endpoint: %s\n", error.c_str());
    return made;
  }();
  return *c;
}

void BM_TaskRecord(benchmark::State& state) {
  capture();
  const std::string digest(20, '\x9c');
  int64_t uin = 1;
  for (auto _ : state) {
    xpReportData report(coreViews());
    report.fill(uin++, "D:\\bench dir\\file,1.bin", 10 * 524288, digest, true);
    report.setChannelGrant(3, 0);
    report.reportData(0, "", "127.0.0.1", 10, 20, 30, 10 * 524288);
  }
}
BENCHMARK(BM_TaskRecord)->Unit(benchmark::kMicrosecond);

void BM_BatchFlush(benchmark::State& state) {
  capture();
  coreViews().batch->batchReportData(coreViews());  // the lines the task records left
  const int64_t lines = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    for (int64_t i = 0; i < lines; ++i) {
      xpBatchRecord line;
      line.uin = 7;
      line.connNum = 3;
      line.updDelay = 1000;
      line.finishTime = 1767000000000 + i * 100;
      line.size = 524288;
      coreViews().batch->addBatchRecord(line);
    }
    state.ResumeTiming();
    coreViews().batch->batchReportData(coreViews());
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_BatchFlush)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
