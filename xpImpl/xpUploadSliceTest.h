// xpUploadSliceTest: the speed-test packet. Posts 524288 bytes to the upload URL and times
// the answer; the result of a transfer that completed with the whole block sent becomes the
// measured link speed (a failed one leaves the last measurement). It carries no command, its
// answer is not read, and it never reports to the task. Thread-safety as xpUploadSliceBase.
// The class name is the packet's own, not a test helper's: it reaches the host's log tools
// in the function names of its log lines, so it stays.
#pragma once

#include <memory>

#include "xpImpl/xpUploadSliceBase.h"

struct xpTestSliceParam {
  xpTaskRecord task = xpUploadTaskParam::none();  // the user
};

class xpUploadSliceTest : public xpUploadSliceBase {
 public:
  // A measured speed goes to views.speed; the transfer is timed on the runtime's clock.
  xpUploadSliceTest(const xpTestSliceParam& param, const xpSliceViews& views);
  ~xpUploadSliceTest() override;

  int32_t postPacket() override;

  // The request as postPacket would post it; the answer handler stores the speed when the
  // transfer completed (code 0) after its progress showed the whole body sent. The packet
  // reports to no task, so it needs no notifier.
  using xpUploadSliceBase::prepare;
  void prepare(xpSliceRequest& request);
  FormFields buildQuery() const;

  // Bytes per second for 524288 bytes answered after elapsedMs; answers outside 1 to 1000 ms
  // count as one second.
  static int64_t speedFromElapsed(int64_t elapsedMs);

 private:
  const xpTestSliceParam param_;
  const std::shared_ptr<xpSpeedRecord> speed_;
  const std::shared_ptr<const xpClock> clock_;
};
