// Server answers are outside input: whatever body arrives, each packet's answer handling must
// not crash and must hand the task a consistent story (one outcome per answer, no channel
// below 1, an acknowledgement only for the slice's own offset).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "xpImpl/xpSliceNotifier.h"
#include "xpImpl/xpUploadSliceAddChnl.h"
#include "xpImpl/xpUploadSliceControl.h"
#include "xpImpl/xpUploadSliceData.h"

namespace {

struct Recorder : xpSliceNotifier {
  int finishes = 0, grants = 0, steps = 0, acks = 0, progress = 0, waits = 0;
  int64_t ackOffset = -1;
  bool badChannel = false, ackAfterStep = false, emptyGrant = false;

  void notifyTaskFinish(int64_t, int32_t, const std::string&, const std::string&,
                        const std::string&) override {
    ++finishes;
  }
  void notifyTaskProgress(int64_t, int64_t, int64_t) override { ++progress; }
  void notifyTaskProgress(int64_t offset) override {
    ++acks;
    ackOffset = offset;
    if (steps > 0) ackAfterStep = true;
  }
  void notifyTaskSliceEnqueue(int64_t, const std::string&, const xpChannelList& channels,
                              uint32_t, uint32_t, const std::string&, uint32_t) override {
    ++grants;
    if (channels.empty()) emptyGrant = true;
    for (const auto& c : channels)
      if (c.first < 1) badChannel = true;
  }
  void notifyTaskSliceEnqueue(int64_t channelID, int64_t, const std::string&, uint32_t) override {
    ++steps;
    if (channelID < 1) badChannel = true;
  }
  void notifyTaskChannelWaiting(int64_t) override { ++waits; }
  int outcomes() const { return finishes + grants + steps + waits; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int packet = data[0] % 3;
  // A few answers arrive as transport failures; most carry a body.
  const int32_t code = (data[0] & 0x80) ? 100000 + (data[0] & 0x3f) : 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  xpSliceContext context;
  context.reqID = 7;
  context.host = "127.0.0.1";
  Recorder r;
  switch (packet) {
    case 0: {
      xpUploadSliceControl::Reply reply;
      reply.uin = 1;
      reply.fileSize = 3 * 524288;
      reply.serverIP = "192.0.2.1";
      xpUploadSliceControl::handleResponse(reply, context, r, code, "", body);
      check(r.outcomes() == 1);  // the control answer always decides something
      check(!r.emptyGrant && !r.badChannel && r.steps == 0 && r.acks == 0);
      break;
    }
    case 1: {
      xpUploadSliceAddChnl::Reply reply;
      reply.uin = 1;
      reply.serverIP = "192.0.2.1";
      xpUploadSliceAddChnl::handleResponse(reply, context, r, code, "", body);
      check(r.outcomes() <= 1);  // an empty channel list changes nothing
      check(!r.emptyGrant && !r.badChannel && r.steps == 0 && r.acks == 0);
      break;
    }
    default: {
      xpUploadTaskParam task;
      task.uin = 1;
      task.serverIP = "192.0.2.1";
      xpDataSliceParam param;
      param.task = std::make_shared<const xpUploadTaskParam>(std::move(task));
      param.offset = 524288;
      param.size = 524288;
      param.channelID = 2;
      param.ukeyid = "k";
      xpUploadSliceData::handleResponse(param, context, r, code, "", body);
      check(r.outcomes() <= 1);
      check(r.grants == 0 && !r.badChannel && !r.ackAfterStep);
      // A channel goes on only after its stretch was acknowledged, and only its own.
      check(r.steps == r.acks);
      if (r.acks) check(r.ackOffset == param.offset);
      xpUploadSliceData::handleProgress(param, r, static_cast<int64_t>(size) * 997,
                                        static_cast<int64_t>(body.size()) * 1009);
      break;
    }
  }
  return 0;
}
