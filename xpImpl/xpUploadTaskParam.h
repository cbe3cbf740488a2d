// xpUploadTaskParam: the one record of an upload task, made once from what the host gave
// createXpUploadTask, with the task ID and sequence number the registry chose. The task, its
// slice factory and every packet it builds share it read-only (xpTaskRecord), so each reads
// the host's values from here instead of a copy of its own; what changes during the upload
// (channel offsets, the server's continuation text, the flow state) lives with the task.
#pragma once

#include <cstdint>
#include <memory>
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

  // The record of no task: what a packet built on its own (a test's, a fuzz input's) reads.
  // Never destroyed, as a packet may outlive exit's destructors on a library thread.
  static const std::shared_ptr<const xpUploadTaskParam>& none() {
    static const auto* record =
        new std::shared_ptr<const xpUploadTaskParam>(std::make_shared<const xpUploadTaskParam>());
    return *record;
  }
};

// How the record travels: immutable once the task is made.
using xpTaskRecord = std::shared_ptr<const xpUploadTaskParam>;
