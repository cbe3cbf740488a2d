// xpUploadSliceAddChnl: the add-channel packet (command 247162). Asks the server for four
// channels in all for an upload the control packet opened; the answer lists the channels and
// their offsets. A failure is reported under the control slice's key (-1), so the task
// re-sends the control slice. Thread-safety as xpUploadSliceBase.
#pragma once

#include "xpImpl/xpUploadSliceBase.h"

struct xpAddChnlSliceParam {
  xpTaskRecord task = xpUploadTaskParam::none();  // user and server address
  std::string ukeyid;
  std::string blocks;  // JSON text of the block table; only its length is traced
};

class xpUploadSliceAddChnl : public xpUploadSliceBase {
 public:
  // Takes the parameters by value: the task moves its copy of the block table in.
  xpUploadSliceAddChnl(xpAddChnlSliceParam param, const xpSliceViews& views);
  ~xpUploadSliceAddChnl() override;

  const xpAddChnlSliceParam& param() const { return param_; }

  int32_t prepare(xpSliceRequest& request,
                  const std::shared_ptr<xpSliceNotifier>& notifier) override;
  FormFields buildQuery() const;
  std::string buildJson() const;

  struct Reply {
    int64_t uin = 0;
    std::string serverIP;
  };
  static void handleResponse(const Reply& reply, const xpSliceContext& context,
                             xpSliceNotifier& notifier, int32_t code, const std::string& detail,
                             const std::string& body);

 private:
  const xpAddChnlSliceParam param_;
};
