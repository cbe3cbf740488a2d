/*
 * Hands out callbacks that write one request's outcome into a shared, locked state, and getters
 * that read it back. Only the done callback wakes waitDone; body and progress just update fields,
 * so tests normally wait first and read afterwards.
 */
#include "support/xpRequestProbe.h"

xpRequestProbe::xpRequestProbe() : state_(std::make_shared<State>()) {}

mcpw::Request::DoneCallback xpRequestProbe::done() const {
  // Captures the shared state instead of `this`, which keeps a late callback valid after the probe
  // is gone.
  auto state = state_;
  return [state](int code) {
    {
      std::lock_guard<std::mutex> lock(state->lock);
      state->code = code;
      // Counting, where a flag would do for waiting, lets a test detect a repeated completion.
      ++state->doneCount;
    }
    state->doneCond.notify_all();
  };
}

mcpw::Request::BodyCallback xpRequestProbe::body() const {
  auto state = state_;
  return [state](std::string& body) {
    std::lock_guard<std::mutex> lock(state->lock);
    state->body = body;
    state->bodyArrived = true;
    // Order is judged at arrival: body then done gives true, done then body gives false. A later
    // body overwrites both text and flag.
    state->bodyBeforeDone = state->doneCount == 0;
  };
}

mcpw::Request::ProgressCallback xpRequestProbe::progress() const {
  auto state = state_;
  return [state](int64_t uploaded, int64_t uploadTotal, int64_t, int64_t) {
    std::lock_guard<std::mutex> lock(state->lock);
    state->uploaded = uploaded;
    state->uploadTotal = uploadTotal;
  };
}

bool xpRequestProbe::waitDone(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(state_->lock);
  return state_->doneCond.wait_for(lock, limit, [this] { return state_->doneCount > 0; });
}

// Reads -1 until the done callback has stored a code.
int xpRequestProbe::code() const { return read(&State::code); }

int xpRequestProbe::doneCount() const { return read(&State::doneCount); }

std::string xpRequestProbe::responseBody() const { return read(&State::body); }

bool xpRequestProbe::bodyArrived() const { return read(&State::bodyArrived); }

bool xpRequestProbe::bodyBeforeDone() const { return read(&State::bodyBeforeDone); }

int64_t xpRequestProbe::lastUploaded() const { return read(&State::uploaded); }

int64_t xpRequestProbe::lastUploadTotal() const { return read(&State::uploadTotal); }
