// xpTaskDetecter: watches whether the task registry holds any task and, once the library has
// been without tasks for 11 seconds, has the batch reporter send its summary. One per core;
// its thread runs for the life of the process.
#pragma once

class xpTaskDetecter {
 public:
  xpTaskDetecter();
  ~xpTaskDetecter();
  xpTaskDetecter(const xpTaskDetecter&) = delete;
  xpTaskDetecter& operator=(const xpTaskDetecter&) = delete;

  // Called by the registry after every task creation and removal, under its lock.
  void setTaskStatus(bool hasTask);
};
