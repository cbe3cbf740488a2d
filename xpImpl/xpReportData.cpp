// Placeholder until the reporting unit lands: records are accepted and dropped.
#include "xpImpl/xpReportData.h"

#include "common/xpTime.h"
#include "xpImpl/xpTaskDetecter.h"

void xpReportData::fill(int64_t uin, const std::string& fileName, int64_t fileSize,
                        const std::string& fileSha, bool flag) {
  uin_ = uin;
  fileName_ = fileName;
  fileSize_ = fileSize;
  fileSha_ = fileSha;
  flag_ = flag;
  createTime_ = currentTimeMs();
}

void xpReportData::setChannelGrant(uint32_t connNum, int64_t serverHeldSize) {
  connNum_ = connNum;
  serverHeldSize_ = serverHeldSize < 0 ? 0 : serverHeldSize;
}

void xpReportData::reportData(int, const std::string&, const std::string&, uint32_t, uint32_t,
                              uint32_t, int64_t) {
  finishTime_ = currentTimeMs();
}

void xpReportDataEx::reportData(uint32_t, uint64_t, std::string&, std::string&, std::string&,
                                uint32_t, bool, uint32_t, uint32_t, uint32_t, bool, int32_t,
                                std::string&, std::string&, std::string&) {}

void xpStopAllReporting() {}

xpTaskDetecter::xpTaskDetecter() = default;
xpTaskDetecter::~xpTaskDetecter() = default;
void xpTaskDetecter::setTaskStatus(bool) {}
