#include "xpScratchDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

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

// Other threads (the server's) may still be creating files in it. Moving the tree away
// first makes their opens by path fail, so no new entry can keep the removal from finishing.
void removeTree(const std::string& path) {
  const std::filesystem::path dir = std::filesystem::u8path(path);
  std::filesystem::path doomed = dir;
  doomed += ".removing";
  std::error_code moved;
  std::filesystem::rename(dir, doomed, moved);
  std::error_code ignored;
  std::filesystem::remove_all(moved ? dir : doomed, ignored);
}

}  // namespace

xpScratchDir::~xpScratchDir() { remove(); }

bool xpScratchDir::create(const std::string& prefix, std::string* error) {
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
  return true;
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
