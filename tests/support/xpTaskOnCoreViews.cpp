/*
 * Copies the core's views, swaps parts of the copy and builds an upload task on it, so the core
 * keeps its own set. The registry is a fresh fake on each call, while the runtime and the speed
 * record change just when the caller gives a replacement.
 */
#include "support/xpTaskOnCoreViews.h"

#include <mutex>
#include <utility>
#include <vector>

#include "support/xpFakeViews.h"
#include "support/xpTestRuntime.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadTaskParam.h"

std::shared_ptr<xpUploadTask> makeTaskOnCoreViews(int64_t uin, const std::string& checkKey,
                                                  const std::string& path,
                                                  const std::vector<std::string>& sha,
                                                  const std::string& taskID,
                                                  std::shared_ptr<xpJobScheduler> scheduler,
                                                  std::shared_ptr<xpSpeedRecord> speed) {
  xpCoreViews views = xpRESTfulSDKPrv::sharedInstance()->views();
  if (scheduler) {
    // Kept for the whole process, as the core's runtime is: a late answer after the task has
    // gone still finds it, and logs as it would in the library.
    static std::mutex keptLock;
    // Held through a pointer that is never deleted, so no static destructor frees the runtimes at
    // process exit.
    static auto* const kept = new std::vector<std::shared_ptr<xpRuntime>>();
    // The new runtime takes its clock from the one it replaces; the null pool leaves slices with
    // the core's worker pool.
    views.runtime =
        std::make_shared<xpTestRuntime>(views.runtime->clock(), nullptr, std::move(scheduler));
    std::lock_guard<std::mutex> guard(keptLock);
    kept->push_back(views.runtime);
  }
  views.registry = std::make_shared<xpFakeRegistry>();
  if (speed) views.speed = std::move(speed);
  xpUploadTaskParam param;
  param.uin = uin;
  param.url = path;
  param.checkKey = checkKey;
  param.sha = sha;
  param.serverIP = "127.0.0.1";
  param.taskID = taskID;
  param.sequence = 1;
  return std::make_shared<xpUploadTask>(param, std::move(views));
}
