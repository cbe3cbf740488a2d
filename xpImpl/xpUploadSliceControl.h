// xpUploadSliceControl: the control packet (command 247160) that opens an upload. It names
// the file by its digest, size and block list, carries the host's upload key, and asks for
// channels; a file smaller than one slice travels inside it, read into a buffer of
// xpSliceBufferPool like a data packet's stretch. The answer grants channels with
// their offsets or says the server already has the file.
// Thread-safety as xpUploadSliceBase; the record is constant after construction. The upload
// key (checkKey) is sent only in the form and never written to a log line.
#pragma once

#include <vector>

#include "xpImpl/xpUploadSliceBase.h"

struct xpControlSliceParam {
  // User, block states (the last is the whole-file digest), upload key, server address,
  // type and extension text.
  xpTaskRecord task = xpUploadTaskParam::none();
  int64_t fileSize = 0;
  std::string blocks;  // JSON text of the array of {"offset", "sha", "size"}
};

class xpUploadSliceControl : public xpUploadSliceBase {
 public:
  // Takes the parameters by value: the task moves its copy of the block table in.
  xpUploadSliceControl(xpControlSliceParam param, const xpSliceViews& views);
  ~xpUploadSliceControl() override;

  const xpControlSliceParam& param() const { return param_; }

  bool needsSliceBuffer() override;
  int32_t prepare(xpSliceRequest& request,
                  const std::shared_ptr<xpSliceNotifier>& notifier) override;
  FormFields buildQuery() const;
  std::string buildJson() const;

  // The handlers need only these figures of the record; the block list and the key stay out.
  struct Reply {
    int64_t uin = 0;
    int64_t fileSize = 0;
    std::string serverIP;
  };
  static void handleProgress(const Reply& reply, xpSliceNotifier& notifier, int64_t sent,
                             int64_t total);
  static void handleResponse(const Reply& reply, const xpSliceContext& context,
                             xpSliceNotifier& notifier, int32_t code, const std::string& detail,
                             const std::string& body);

 private:
  std::string lastSha() const;

  const xpControlSliceParam param_;
};
