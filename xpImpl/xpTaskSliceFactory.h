// xpTaskSliceFactory: builds the packets of one upload task on the task's record (the host's
// values, shared by every packet it builds) and the packets' share of the views the task was
// given (xpSliceViews). The task adopts what it builds: key, retry
// count, weak reference and file are the task's.
//
// Constant after construction; the task uses it from its jobs on serial queue 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xpImpl/xpSliceViews.h"
#include "xpImpl/xpUploadTaskParam.h"

class xpUploadSliceBase;

class xpTaskSliceFactory {
 public:
  xpTaskSliceFactory(xpTaskRecord record, xpSliceViews views);

  // The host's block state list (one entry per 512 KiB block, the digest last).
  const std::vector<std::string>& blockStates() const { return record_->sha; }

  // The control packet for a file of fileSize bytes with the block table blocks (JSON).
  std::shared_ptr<xpUploadSliceBase> control(int64_t fileSize, const std::string& blocks) const;
  // The add-channel packet on the upload ukeyid.
  std::shared_ptr<xpUploadSliceBase> addChannel(const std::string& ukeyid,
                                                const std::string& blocks) const;
  // The data packet of size bytes at offset on channelID; sliceEx is the server's
  // continuation value (empty on a retry).
  std::shared_ptr<xpUploadSliceBase> data(int64_t channelID, int64_t offset, int64_t size,
                                          const std::string& ukeyid,
                                          const std::string& sliceEx) const;
  std::shared_ptr<xpUploadSliceBase> speedTest() const;

 private:
  const xpSliceViews views_;  // what every packet it builds takes
  const xpTaskRecord record_;  // the task's, handed to every packet
};
