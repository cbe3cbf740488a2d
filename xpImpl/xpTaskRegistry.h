// xpTaskRegistry: what a task needs of the registry that holds it: to leave it when it ends.
// The core implements it; tests hand tasks a recorder.
//
// Thread safety: deleteXpUploadTask may be called from any thread; a task calls it from its
// finishing or cancelling job on serial queue 0, with no library lock held.
#pragma once

#include <string>

class xpTaskRegistry {
 public:
  virtual ~xpTaskRegistry() = default;
  // Removes taskID; an unknown ID is logged and otherwise ignored.
  virtual void deleteXpUploadTask(const std::string& taskID) = 0;
};
