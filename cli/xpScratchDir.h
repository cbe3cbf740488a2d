// xpScratchDir: a private temporary folder (mode 0700, under TMPDIR) for the embedded server's
// key secret, CA and partial uploads. Its removal is registered as an abort hook before the
// folder is made, and the folder is filled (the server started on it) under the same lock as
// the hook's removal: the hook finds no folder or a filled one, never one being filled, which
// the filling would make again by path after the removal. Main thread; the hook runs on the
// interrupt watcher and shares only the slot's lock with create().
#pragma once

#include <functional>
#include <memory>
#include <string>

class xpScratchDir {
 public:
  xpScratchDir() = default;
  ~xpScratchDir();
  xpScratchDir(const xpScratchDir&) = delete;
  xpScratchDir& operator=(const xpScratchDir&) = delete;

  // What fills the new folder: false with the reason in *error. It must not call path().
  using Fill = std::function<bool(const std::string& path, std::string* error)>;

  // Makes the folder "<TMPDIR>/<prefix>XXXXXX" and fills it; false with the reason in *error
  // (the folder, if made, stays until remove() or the destructor).
  bool create(const std::string& prefix, const Fill& fill, std::string* error);
  // Empty before create() and after remove().
  std::string path() const;
  // Removes the folder and everything in it.
  void remove();

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};
