// Statistics records sent to the report endpoint: xpReportData (one per upload task) and
// xpReportDataEx (the host's reportUploadData). Sending is fire-and-forget: nothing comes back
// to the caller, and every record also leaves a line for the next batch summary
// (xpBatchReporter).
//
// Both read the settings, the host's getISP and the clock through the views they are built
// with (settings, host and the runtime's clock), at the moment a record is built, and add
// their batch line to the views' batch list. A task's record is sent through the runtime.
//
// Threads: an xpReportData belongs to its task; fill and setChannelGrant run before or on the
// task's serial queue, reportData on that queue. xpReportDataEx holds only its views and may
// be used from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "xpImpl/xpReportViews.h"

class xpReportRecordText;

class xpReportData {
 public:
  explicit xpReportData(const xpReportViews& views);

  // Filled at task construction.
  void fill(int64_t uin, const std::string& fileName, int64_t fileSize, const std::string& fileSha,
            bool flag);
  // Filled at a channel grant: the channel count and the length the server already held.
  void setChannelGrant(uint32_t connNum, int64_t serverHeldSize);
  // Sends the task record and adds its batch line (both no-ops after fini).
  void reportData(int code, const std::string& detail, const std::string& serverAddress,
                  uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay,
                  int64_t uploadedBytes);

 private:
  const xpReportViews views_;
  int64_t uin_ = 0;
  int64_t fileSize_ = 0;
  std::string fileName_;
  std::string fileSha_;
  int64_t createTime_ = 0;
  bool flag_ = false;
  uint32_t connNum_ = 0;
  int64_t serverHeldSize_ = 0;
};

class xpReportDataEx {
 public:
  explicit xpReportDataEx(const xpReportViews& views);

  // The fifteen arguments of reportUploadData, unchanged; the reserved ones are not used.
  void reportData(uint32_t action, uint64_t uin, std::string& reserved, std::string& fileSha,
                  std::string& serverIP, uint32_t reservedNumber, bool flag,
                  uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay,
                  bool multiConnection, int32_t errorCode, std::string& url, std::string& fileID,
                  std::string& fileName);

 private:
  const xpReportViews views_;
};

// fini step 3: stop the task-record, host-record and batch sessions, in this order; nothing
// of any kind is sent afterwards, until xpRestartAllReporting.
void xpStopAllReporting();
// Undoes xpStopAllReporting: the three kinds send again (a C host's init after fini).
void xpRestartAllReporting();

// A copy of text with every tab, line feed, carriage return, space and comma turned into "_",
// so no value carries a field or line separator into the report.
std::string sanitizeReportText(const std::string& text);

// Adds the keys every record kind carries, read through the views (settings, host, clock) at
// the moment of the call: "t_terminal", "t_network", "t_report_time", "t_platform_name",
// "t_app_ver", "t_isp".
void xpReportCommonFields(const xpReportViews& views, xpReportRecordText& record);
