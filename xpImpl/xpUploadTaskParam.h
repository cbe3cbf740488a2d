// xpUploadTaskParam: what the host gave createXpUploadTask for one upload, with the task ID
// and sequence number the registry chose. Values, copied into the task.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xpUploadTaskParam {
  int64_t uin = 0;
  std::string url;       // the file ID the host's createFile understands
  std::string checkKey;  // the upload key: sent to the server, never logged
  std::vector<std::string> sha;  // the block state list of the file
  std::string reservedText;
  std::string serverIP;
  int32_t reservedNumber = 0;
  bool ftnType = false;
  std::string taskID;
  uint32_t sequence = 0;
  std::string ex;
  uint32_t ctlPacketDelay = 0;
  uint32_t compressedDelay = 0;
  uint32_t ackPacketDelay = 0;
};
