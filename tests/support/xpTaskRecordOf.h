// Test helpers: a task's record (xpTaskRecord) as a task hands it to its packets, for a test
// that builds a packet on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "xpImpl/xpUploadTaskParam.h"

inline xpTaskRecord taskRecordOf(xpUploadTaskParam values) {
  return std::make_shared<const xpUploadTaskParam>(std::move(values));
}

inline xpTaskRecord taskRecordOf(int64_t uin, std::string serverIP = std::string()) {
  xpUploadTaskParam values;
  values.uin = uin;
  values.serverIP = std::move(serverIP);
  return taskRecordOf(std::move(values));
}

// A copy of record with edit applied; record itself stays as it was.
template <typename Edit>
xpTaskRecord editedRecord(const xpTaskRecord& record, Edit edit) {
  xpUploadTaskParam values = *record;
  edit(values);
  return taskRecordOf(std::move(values));
}
