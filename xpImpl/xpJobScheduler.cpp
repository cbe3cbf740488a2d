#include "xpImpl/xpJobScheduler.h"

#include <utility>

#include "common/xpSerialQueue.h"

namespace {

class TaskQueueScheduler : public xpJobScheduler {
 public:
  void postAfter(std::chrono::milliseconds delay, std::function<void()> job) override {
    sharedSerialQueues()[kTaskQueue].postAfter(delay, std::move(job));
  }
};

}  // namespace

std::shared_ptr<xpJobScheduler> xpJobScheduler::taskQueue() {
  // Read by tasks on queue 0 while the process exits, so it is never destroyed.
  static const std::shared_ptr<xpJobScheduler>& scheduler =
      *new std::shared_ptr<xpJobScheduler>(std::make_shared<TaskQueueScheduler>());
  return scheduler;
}
