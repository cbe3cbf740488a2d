/*
 * Builds the four kinds of packet for one task. Each method fills that kind's parameter struct
 * with the task's record and its own arguments, then constructs the packet on the common views and
 * returns it as the base type. The methods are const and leave the factory unchanged, so packets
 * can be built in any order and number.
 */
#include "xpImpl/xpTaskSliceFactory.h"

#include <utility>

#include "xpImpl/xpUploadSliceAddChnl.h"
#include "xpImpl/xpUploadSliceControl.h"
#include "xpImpl/xpUploadSliceData.h"
#include "xpImpl/xpUploadSliceTest.h"

xpTaskSliceFactory::xpTaskSliceFactory(xpTaskRecord record, xpSliceViews views)
    : views_(std::move(views)), record_(std::move(record)) {}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::control(int64_t fileSize,
                                                               const std::string& blocks) const {
  xpControlSliceParam param;
  // Copied, not moved, since the next packet needs record_ too.
  param.task = record_;
  param.fileSize = fileSize;
  param.blocks = blocks;
  return std::make_shared<xpUploadSliceControl>(std::move(param), views_);
}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::addChannel(
    const std::string& ukeyid, const std::string& blocks) const {
  xpAddChnlSliceParam param;
  param.task = record_;
  // Names an upload that already has a ukeyid, so no file size is passed, unlike in control.
  param.ukeyid = ukeyid;
  param.blocks = blocks;
  return std::make_shared<xpUploadSliceAddChnl>(std::move(param), views_);
}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::data(int64_t channelID, int64_t offset,
                                                            int64_t size,
                                                            const std::string& ukeyid,
                                                            const std::string& sliceEx) const {
  xpDataSliceParam param;
  param.task = record_;
  // The three numbers are all int64_t, so a swap would still compile: data(7, 524288, 1000, ...)
  // must give channelID 7, offset 524288 and size 1000.
  param.offset = offset;
  param.size = size;
  param.channelID = channelID;
  param.ukeyid = ukeyid;
  param.ex = sliceEx;
  return std::make_shared<xpUploadSliceData>(param, views_);
}

std::shared_ptr<xpUploadSliceBase> xpTaskSliceFactory::speedTest() const {
  xpTestSliceParam param;
  // The record is the only field set here; the packet gets the speed record through views_.
  param.task = record_;
  return std::make_shared<xpUploadSliceTest>(param, views_);
}
