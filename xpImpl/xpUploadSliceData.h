// xpUploadSliceData: the data packet (command 247161). Carries one stretch of the file, at
// most 524288 bytes, on one server channel; the answer acknowledges the stretch and names
// the channel's next offset, says the whole file is complete, or parks the channel. The
// stretch is read, when the packet is about to go out, into a buffer of xpSliceBufferPool
// that the request holds until it ends.
// Thread-safety as xpUploadSliceBase; the record is constant after construction.
#pragma once

#include "xpImpl/xpUploadSliceBase.h"

struct xpDataSliceParam {
  // User, type, server address and the sequence number (for log lines).
  xpTaskRecord task = xpUploadTaskParam::none();
  int64_t offset = 0;
  int64_t size = 0;       // 1 to 524288
  int64_t channelID = 0;  // valid from 1
  std::string ukeyid;
  std::string ex;         // the server's continuation value; empty on a retry
};

class xpUploadSliceData : public xpUploadSliceBase {
 public:
  static constexpr int32_t kUploadComplete = 2;
  static constexpr int32_t kWaitOtherFinish = 3;

  xpUploadSliceData(const xpDataSliceParam& param, const xpSliceViews& views);
  ~xpUploadSliceData() override;

  int64_t getChannelID() override;
  bool needsSliceBuffer() override;

  const xpDataSliceParam& param() const { return param_; }

  int32_t prepare(xpSliceRequest& request,
                  const std::shared_ptr<xpSliceNotifier>& notifier) override;
  FormFields buildQuery() const;
  std::string buildJson() const;

  static void handleProgress(const xpDataSliceParam& param, xpSliceNotifier& notifier,
                             int64_t sent, int64_t total);
  static void handleResponse(const xpDataSliceParam& param, const xpSliceContext& context,
                             xpSliceNotifier& notifier, int32_t code, const std::string& detail,
                             const std::string& body);

 private:
  const xpDataSliceParam param_;
};
