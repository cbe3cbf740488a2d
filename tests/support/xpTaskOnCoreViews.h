// A task built the way the core builds one, from the core's views, but with the scheduler
// the test names (null: the queue's own timer), a registry of its own and, if given, a speed
// record of the test's, so a test against a server need not wait out the task's delays and
// can make speed tests due on a clock of its own. The caller holds the task (the core's
// registry never does), starts it with startUpload and hears its end through the core's
// delegate. Use from the test thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/xpJobScheduler.h"
#include "xpImpl/xpUploadTask.h"

// taskID must be new to the test; the server address is 127.0.0.1.
std::shared_ptr<xpUploadTask> makeTaskOnCoreViews(int64_t uin, const std::string& checkKey,
                                                  const std::string& path,
                                                  const std::vector<std::string>& sha,
                                                  const std::string& taskID,
                                                  std::shared_ptr<xpJobScheduler> scheduler,
                                                  std::shared_ptr<xpSpeedRecord> speed = nullptr);
