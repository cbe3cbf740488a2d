// xpScratchDir: a private temporary folder (mode 0700, under TMPDIR) for the embedded server's
// key secret, CA and partial uploads. Its removal is registered as an abort hook before the
// folder is made, so that an interrupt, however early, never leaves it behind. Main thread;
// the hook runs on the interrupt watcher and shares only the slot's lock with create().
#pragma once

#include <memory>
#include <string>

class xpScratchDir {
 public:
  xpScratchDir() = default;
  ~xpScratchDir();
  xpScratchDir(const xpScratchDir&) = delete;
  xpScratchDir& operator=(const xpScratchDir&) = delete;

  // Makes the folder "<TMPDIR>/<prefix>XXXXXX"; false with the reason in *error.
  bool create(const std::string& prefix, std::string* error);
  // Empty before create() and after remove().
  std::string path() const;
  // Removes the folder and everything in it.
  void remove();

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};
