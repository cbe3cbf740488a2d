#include "xpImpl/xpFinishingTask.h"

namespace {
thread_local const xpFinishingTask* tCurrent = nullptr;
}  // namespace

xpFinishingTask::xpFinishingTask(const std::string& id, int32_t finalCode,
                                 const xpTaskDetails& finalDetails)
    : taskID(id), code(finalCode), details(finalDetails), outer_(tCurrent) {
  tCurrent = this;
}

xpFinishingTask::~xpFinishingTask() { tCurrent = outer_; }

const xpFinishingTask* xpFinishingTask::current() { return tCurrent; }
