// Statistics records sent to the report endpoint: xpReportData (one per upload task) and
// xpReportDataEx (the host's reportUploadData). Sending is fire-and-forget.
#pragma once

#include <cstdint>
#include <string>

class xpReportData {
 public:
  // Filled at task construction.
  void fill(int64_t uin, const std::string& fileName, int64_t fileSize, const std::string& fileSha,
            bool flag);
  // Filled at a channel grant: the channel count and the length the server already held.
  void setChannelGrant(uint32_t connNum, int64_t serverHeldSize);
  // Sends the task record (no-op after fini).
  void reportData(int code, const std::string& detail, const std::string& serverAddress,
                  uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay,
                  int64_t uploadedBytes);

 private:
  int64_t uin_ = 0;
  int64_t fileSize_ = 0;
  std::string fileName_;
  std::string fileSha_;
  int64_t createTime_ = 0;
  int64_t finishTime_ = 0;
  bool flag_ = false;
  uint32_t connNum_ = 0;
  int64_t serverHeldSize_ = 0;
};

class xpReportDataEx {
 public:
  void reportData(uint32_t action, uint64_t uin, std::string& reserved, std::string& fileSha,
                  std::string& serverIP, uint32_t reservedNumber, bool flag,
                  uint32_t ctlPacketDelay, uint32_t compressedDelay, uint32_t ackPacketDelay,
                  bool multiConnection, int32_t errorCode, std::string& url, std::string& fileID,
                  std::string& fileName);
};

// fini step 3: stop the task-record, host-record and batch sessions, in this order; nothing
// of any kind is sent afterwards.
void xpStopAllReporting();
