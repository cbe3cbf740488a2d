// Task and host statistics records, the keys they share, and the per-kind senders.
#include "xpImpl/xpReportData.h"

#include <utility>

#include "common/xpLog.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpReportRecordText.h"
#include "xpImpl/xpReportSender.h"

static const char* const kLogUnit = "..\\xpImpl\\xpReportData.cpp";

// Replaces byte by byte and keeps the length: "a b,c" becomes "a_b_c". Bytes of multi-byte UTF-8
// characters never equal these ASCII separators, so such text passes unchanged.
std::string sanitizeReportText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',') c = '_';
  }
  return out;
}

void xpReportCommonFields(const xpReportViews& views, xpReportRecordText& record) {
  const xpSettingsView& settings = *views.settings;
  std::shared_ptr<xpRESTfulDelegate> delegate = views.host->getDelegate();
  record.addText("t_terminal", sanitizeReportText(settings.getTerminal()));
  record.addNumber("t_network", settings.getNetType());
  // Whole seconds, kept 64-bit so the value stays right past 2038.
  record.addNumber("t_report_time", static_cast<long long>(views.runtime->clock()->nowSeconds()));
  record.addText("t_platform_name", sanitizeReportText(settings.getPlatformName()));
  record.addText("t_app_ver", sanitizeReportText("sdk_" + settings.getAppVersion()));
  record.addNumber("t_isp", delegate ? delegate->getISP() : 0);
}

xpReportData::xpReportData(const xpReportViews& views) : views_(views) {}

xpReportDataEx::xpReportDataEx(const xpReportViews& views) : views_(views) {}

void xpReportData::fill(int64_t uin, const std::string& fileName, int64_t fileSize,
                        const std::string& fileSha, bool flag) {
  uin_ = uin;
  fileName_ = fileName;
  fileSize_ = fileSize;
  fileSha_ = fileSha;
  flag_ = flag;
  createTime_ = views_.runtime->clock()->nowMs();
}

void xpReportData::setChannelGrant(uint32_t connNum, int64_t serverHeldSize) {
  connNum_ = connNum;
  // A negative length counts as nothing held: -1 is stored as 0.
  serverHeldSize_ = serverHeldSize < 0 ? 0 : serverHeldSize;
}

void xpReportData::reportData(int code, const std::string& detail,
                              const std::string& serverAddress, uint32_t ctlPacketDelay,
                              uint32_t compressedDelay, uint32_t ackPacketDelay,
                              int64_t uploadedBytes) {
  xpRuntime& runtime = *views_.runtime;
  if (runtime.taskRecordsStopped()) return;

  const int64_t finishTime = views_.runtime->clock()->nowMs();
  int64_t delay = finishTime - createTime_;
  if (delay < 1) delay = 10;  // same-millisecond end: a nominal delay keeps the speed finite

  xpReportRecordText record;
  xpReportCommonFields(views_, record);
  record.addNumber("t_action", 2);
  record.addNumber("t_err_code", code);
  record.addText("t_err_msg", detail);
  record.addNumber("t_uin", static_cast<long long>(uin_));
  record.addText("t_server_ip", serverAddress);
  record.addNumber("t_total_size", static_cast<long long>(uploadedBytes));
  record.addText("t_file_name", sanitizeReportText(fileName_));
  record.addNumber("t_file_speed", static_cast<long long>(uploadedBytes / delay));
  record.addNumber("t_file_size", static_cast<long long>(fileSize_));
  // The raw 20-byte digest: the record format carries the bytes as they are.
  record.addText("t_file_sha", fileSha_);
  record.addNumber("t_conn_num", connNum_);
  record.addNumber("t_flag", flag_ ? 1 : 0);
  record.addNumber("t_total_delay", static_cast<long long>(delay));
  record.addNumber("t_flash_upload", 0);
  record.addNumber("t_ctl_packet_delay", ctlPacketDelay);
  record.addNumber("t_compressed_delay", compressedDelay);
  record.addNumber("t_ack_packet_delay", ackPacketDelay);
  record.addText("t_extend2", std::to_string(serverHeldSize_));
  const std::string text = record.envelopeText();

  xpBatchRecord line;
  line.uin = uin_;
  line.connNum = connNum_;
  // Low 32 bits of each time, as the batch line keeps 32-bit delays.
  line.updDelay = static_cast<uint32_t>(finishTime) - static_cast<uint32_t>(createTime_);
  line.finishTime = finishTime;
  line.errCode = static_cast<uint32_t>(code);
  line.size = uploadedBytes;
  views_.batch->addBatchRecord(line);

  XPLOG_INFO("json_str = %s", text.c_str());
  runtime.sendTaskRecord(views_.settings->getReportHost(), text);
}

void xpReportDataEx::reportData(uint32_t action, uint64_t uin, std::string& /*reserved*/,
                                std::string& fileSha, std::string& serverIP,
                                uint32_t /*reservedNumber*/, bool flag, uint32_t ctlPacketDelay,
                                uint32_t compressedDelay, uint32_t ackPacketDelay,
                                bool multiConnection, int32_t errorCode, std::string& url,
                                std::string& fileID, std::string& fileName) {
  xpReportSender& sender = xpReportSender::hostRecords();
  if (sender.isStopped()) return;

  const uint32_t connNum = multiConnection ? 3 : 1;
  xpReportRecordText record;
  xpReportCommonFields(views_, record);
  record.addNumber("t_action", action);
  record.addNumber("t_err_code", errorCode);
  record.addText("t_err_msg", std::string());
  record.addNumber("t_uin", static_cast<unsigned long long>(uin));
  record.addText("t_server_ip", serverIP);
  record.addNumber("t_total_size", 0);
  record.addText("t_url", sanitizeReportText(url));
  record.addText("t_file_name", sanitizeReportText(fileName));
  record.addText("t_file_id", sanitizeReportText(fileID));
  record.addNumber("t_file_speed", 0);
  record.addNumber("t_file_size", 0);
  record.addText("t_file_sha", fileSha);
  record.addNumber("t_conn_num", connNum);
  record.addNumber("t_flag", flag ? 1 : 0);
  record.addNumber("t_total_delay", 0);
  record.addNumber("t_flash_upload", 0);
  record.addNumber("t_ctl_packet_delay", ctlPacketDelay);
  record.addNumber("t_compressed_delay", compressedDelay);
  record.addNumber("t_ack_packet_delay", ackPacketDelay);
  record.addText("t_extend2", std::string());
  const std::string text = record.envelopeText();

  xpBatchRecord line;
  line.uin = static_cast<int64_t>(uin);
  line.connNum = connNum;
  line.finishTime = views_.runtime->clock()->nowMs();
  line.errCode = static_cast<uint32_t>(errorCode);
  views_.batch->addBatchRecord(line);

  XPLOG_INFO("json_str = %s", text.c_str());
  sender.send(views_.settings->getReportHost(), text);
}

void xpRestartAllReporting() {
  xpReportSender::taskRecords().restart();
  xpReportSender::hostRecords().restart();
  xpReportSender::batchRecords().restart();
}

// Stopping is final: the senders have no way to start again, so a later init does not resume
// reports. A repeated call finds the sessions already released.
void xpStopAllReporting() {
  xpReportSender::taskRecords().stop();
  xpReportSender::hostRecords().stop();
  xpReportSender::batchRecords().stop();
}
