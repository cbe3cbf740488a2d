// xpFinishingTask: while the host hears a task's end on this thread (onTaskFinish), the
// task's ID, code and details, so the C interface can hand them over in the same breath
// (on_task_details, xpupload_current_task_details) without a change to the delegate's form.
// A scope on the task queue's thread; nests, though the task queue never does.
#pragma once

#include <cstdint>
#include <string>

#include "xpImpl/xpTaskDetails.h"

class xpFinishingTask {
 public:
  xpFinishingTask(const std::string& taskID, int32_t code, const xpTaskDetails& details);
  ~xpFinishingTask();
  xpFinishingTask(const xpFinishingTask&) = delete;
  xpFinishingTask& operator=(const xpFinishingTask&) = delete;

  // The innermost scope on this thread, or null.
  static const xpFinishingTask* current();

  const std::string& taskID;
  const int32_t code;
  const xpTaskDetails& details;

 private:
  const xpFinishingTask* const outer_;
};
