#include "support/xpTaskOnCoreViews.h"

#include <utility>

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
  views.runtime =
      std::make_shared<xpTestRuntime>(views.runtime->clock(), nullptr, std::move(scheduler));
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
