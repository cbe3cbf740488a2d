// xpCTaskDetails: the details of the task whose end the host hears on this thread
// (xpFinishingTask), in the C interface's form. The struct is rebuilt on every call in storage
// of the calling thread; its strings belong to the finishing task and to static tables, so it
// is valid until the host's onTaskFinish / on_task_finish returns.
#pragma once

#include <cstdint>
#include <string>

#include "xpupload.h"

class xpCTaskDetails {
 public:
  // The details of the finishing task, or null outside an end.
  static const xpupload_task_details* current();
  // The same for taskID; a struct with only the ID, the code and its cause when the end of
  // taskID is not the one being heard (no task had notes to give).
  static const xpupload_task_details* of(const std::string& taskID, int32_t code);
};
