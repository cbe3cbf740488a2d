#include "xpImpl/xpTaskSliceFactory.h"

#include <utility>

#include "xpImpl/xpUploadSliceAddChnl.h"
#include "xpImpl/xpUploadSliceControl.h"
#include "xpImpl/xpUploadSliceData.h"
#include "xpImpl/xpUploadSliceTest.h"
#include "xpImpl/xpUploadTaskParam.h"

xpTaskSliceFactory::xpTaskSliceFactory(const xpUploadTaskParam& param, xpSliceViews views)
    : views_(std::move(views)),
      uin_(param.uin),
      sha_(param.sha),
      checkKey_(param.checkKey),
      serverIP_(param.serverIP),
      ftnType_(param.ftnType),
      ex_(param.ex),
      sequence_(param.sequence) {}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::control(int64_t fileSize,
                                                               const std::string& blocks) const {
  xpControlSliceParam param;
  param.uin = uin_;
  param.sha = sha_;
  param.checkKey = checkKey_;
  param.serverIP = serverIP_;
  param.fileSize = fileSize;
  param.blocks = blocks;
  param.ftnType = ftnType_;
  param.ex = ex_;
  return std::make_shared<xpUploadSliceControl>(std::move(param), views_);
}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::addChannel(
    const std::string& ukeyid, const std::string& blocks) const {
  xpAddChnlSliceParam param;
  param.uin = uin_;
  param.serverIP = serverIP_;
  param.ukeyid = ukeyid;
  param.blocks = blocks;
  return std::make_shared<xpUploadSliceAddChnl>(std::move(param), views_);
}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::data(int64_t channelID, int64_t offset,
                                                            int64_t size,
                                                            const std::string& ukeyid,
                                                            const std::string& sliceEx) const {
  xpDataSliceParam param;
  param.uin = uin_;
  param.offset = offset;
  param.size = size;
  param.channelID = channelID;
  param.sequence = sequence_;
  param.ukeyid = ukeyid;
  param.ftnType = ftnType_;
  param.serverIP = serverIP_;
  param.ex = sliceEx;
  return std::make_shared<xpUploadSliceData>(param, views_);
}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::speedTest() const {
  xpTestSliceParam param;
  param.uin = uin_;
  return std::make_shared<xpUploadSliceTest>(param, views_);
}
