// xpRequestProbe: collects what one transport request delivers (body, result code, progress)
// so a test can wait for the end with a bound and then check what arrived and in which order.
// The callbacks it hands out hold the probe's state by shared pointer, so they may outlive
// the probe. Thread-safe: callbacks come from a session's loop thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/mcpwRequest.h"

class xpRequestProbe {
 public:
  xpRequestProbe();

  mcpw::Request::DoneCallback done() const;
  mcpw::Request::BodyCallback body() const;
  mcpw::Request::ProgressCallback progress() const;

  // True once the done callback ran (bounded wait).
  bool waitDone(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  int code() const;
  int doneCount() const;
  std::string responseBody() const;
  bool bodyArrived() const;
  bool bodyBeforeDone() const;
  // Last counters seen by the progress callback, in the order it received them.
  int64_t lastUploaded() const;
  int64_t lastUploadTotal() const;

 private:
  struct State {
    mutable std::mutex lock;
    std::condition_variable doneCond;
    int code = -1;
    int doneCount = 0;
    bool bodyArrived = false;
    bool bodyBeforeDone = false;
    std::string body;
    int64_t uploaded = 0;
    int64_t uploadTotal = 0;
  };
  template <typename T>
  T read(T State::*member) const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_.get()->*member;
  }

  std::shared_ptr<State> state_;
};
