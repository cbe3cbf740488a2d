#include "xpScratchDir.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "xpFailureCause.h"
#include "xpInterrupt.h"
#include "xpToolText.h"

struct xpScratchDir::Slot {
  std::mutex lock;    // guards both below; taken by create(), remove() and the abort hook
  std::string path;   // the folder, once made
  bool aborting = false;
};

namespace {

constexpr int kRemoveAttempts = 50;  // each a millisecond apart, should a removal race an open

// Other threads (the server's) may still be creating files in it. Moving the tree away
// first makes their opens by path fail from then on; an open whose path was looked up just
// before the move may still add an entry while the tree is removed, so the removal is tried
// again until nothing is left.
void removeTree(const std::string& path) {
  const std::filesystem::path dir = std::filesystem::u8path(path);
  std::filesystem::path doomed = dir;
  doomed += ".removing";
  std::error_code moved;
  std::filesystem::rename(dir, doomed, moved);
  const std::filesystem::path target = moved ? dir : doomed;
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    std::error_code failed;
    std::filesystem::remove_all(target, failed);
    std::error_code gone;
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, gone))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

xpScratchDir::~xpScratchDir() { remove(); }

bool xpScratchDir::create(const std::string& prefix, const Fill& fill, std::string* error) {
  remove();
  slot_ = std::make_shared<Slot>();
  std::shared_ptr<Slot> held = slot_;  // the hook keeps the slot: it may run after we are gone
  xpInterrupt::addAbortHook([held] {
    std::lock_guard<std::mutex> lock(held->lock);
    held->aborting = true;
    if (!held->path.empty()) removeTree(held->path);
    held->path.clear();
  });
#ifdef _WIN32
  (void)prefix;
  (void)fill;
  *error = xpToolText::say(xpText::noScratchSupport);
  return false;
#else
  std::lock_guard<std::mutex> lock(slot_->lock);
  if (slot_->aborting) {
    *error = xpToolText::say(xpText::msgInterrupted);
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix +
                     "XXXXXX";
  if (::mkdtemp(&name[0]) == nullptr) {
    *error = xpToolText::say(xpText::cannotCreateScratch,
                             {name, xpFailureCause::osErrorText(errno)});
    return false;
  }
  slot_->path = name;
  // Filled under the lock: an abort now waits for the filling, then removes all of it.
  return !fill || fill(name, error);
#endif
}

std::string xpScratchDir::path() const {
  if (!slot_) return std::string();
  std::lock_guard<std::mutex> lock(slot_->lock);
  return slot_->path;
}

void xpScratchDir::remove() {
  if (!slot_) return;
  std::lock_guard<std::mutex> lock(slot_->lock);
  if (!slot_->path.empty()) removeTree(slot_->path);
  slot_->path.clear();
}
