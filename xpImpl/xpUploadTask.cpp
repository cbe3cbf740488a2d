#include "xpImpl/xpUploadTask.h"

#include "common/xpErrorMessages.h"
#include "common/xpLog.h"
#include "common/xpSerialQueue.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadTask.cpp";

namespace {

// Digests are raw bytes; log lines carry them as lowercase hex.
std::string hexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::shared_ptr<xpRESTfulDelegate> coreDelegate() {
  return xpRESTfulSDKPrv::sharedInstance()->getDelegate();
}

}  // namespace

xpUploadTask::xpUploadTask(int64_t uin, const std::string& url, const std::string& checkKey,
                           const std::vector<std::string>& sha, const std::string& reservedText,
                           const std::string& serverIP, int32_t reservedNumber, bool ftnType,
                           const std::string& taskID, uint32_t sequence, const std::string& ex,
                           uint32_t ctlPacketDelay, uint32_t compressedDelay,
                           uint32_t ackPacketDelay)
    : uin(uin),
      url(url),
      taskID(taskID),
      sequence(sequence),
      checkKey(checkKey),
      sha(sha),
      reservedText(reservedText),
      serverIP(serverIP),
      reservedNumber(reservedNumber),
      ftnType(ftnType),
      ex(ex),
      ctlPacketDelay(ctlPacketDelay),
      compressedDelay(compressedDelay),
      ackPacketDelay(ackPacketDelay) {
  // No other thread can reach the task yet, so the holder's mutex is not needed here.
  int openResult = kNoFileObject;
  if (auto delegate = coreDelegate()) file.file = delegate->createFile(url);
  if (file.file != nullptr) openResult = file.file->openFile();
  if (openResult != 0) XPLOG_INFO("open file failed! %d", openResult);

  // A file that did not open is unusable whatever size its object claims, so the start job
  // rejects it with 10006 instead of sending reads to a closed file.
  fileSize = openResult == 0 ? fileSizeFromHolder() : 0;
  if (fileSize <= 0) XPLOG_INFO("illegal fileSize!");

  const std::string lastSHA = sha.empty() ? std::string() : sha.back();
  XPLOG_INFO("sequence=%d lastSHA=%s fileSize=%lld", static_cast<int>(sequence),
             hexText(lastSHA).c_str(), static_cast<long long>(fileSize));

  report.fill(uin, url, fileSize, lastSHA, ftnType);

  xpJson::array table;
  table.reserve(sha.size());
  for (size_t i = 0; i < sha.size(); ++i) {
    const int64_t offset = static_cast<int64_t>(i) * kBlockSize;
    int64_t size = kBlockSize;
    if (i + 1 == sha.size()) {
      size = fileSize - offset;
      XPLOG_DEV("size=%lld lastSize=%lld sha.size()=%d", static_cast<long long>(fileSize),
                static_cast<long long>(size), static_cast<int>(sha.size()));
    }
    table.emplace_back(xpJson::object{{"sha", sha[i]}, {"offset", offset}, {"size", size}});
  }
  blocks = xpJson(std::move(table));
}

xpUploadTask::~xpUploadTask() {
  xpRESTfulFile* held = nullptr;
  {
    std::lock_guard<std::mutex> lock(file.lock);
    held = file.file;
    file.file = nullptr;
  }
  if (held == nullptr) return;
  held->closeFile();
  if (auto delegate = coreDelegate()) delegate->destroyFile(held);
}

int64_t xpUploadTask::fileSizeFromHolder() {
  std::lock_guard<std::mutex> lock(file.lock);
  return file.file != nullptr ? file.file->getFileSize() : 0;
}

int xpUploadTask::readFile(void* buffer, uint32_t* size, int64_t offset) {
  std::lock_guard<std::mutex> lock(file.lock);
  if (file.file == nullptr) return -1;
  return file.file->readFile(buffer, size, offset);
}

void xpUploadTask::startUpload() {
  XPLOG_INFO("upload file %s enqueue", url.c_str());
  postJob(&xpUploadTask::runStartJob);
}

void xpUploadTask::cancelUpload() {
  XPLOG_INFO("cancelUpload file=%s", url.c_str());
  postJob(&xpUploadTask::runCancelJob);
}

void xpUploadTask::postJob(void (xpUploadTask::*job)()) {
  std::weak_ptr<xpUploadTask> weakThis = shared_from_this();
  sharedSerialQueues()[kTaskQueue].post([weakThis, job] {
    auto self = weakThis.lock();
    if (!self) {
      XPLOG_ERROR("weak_this.expired()");
      return;
    }
    (self.get()->*job)();
  });
}

void xpUploadTask::runStartJob() {
  // A task starts once; this also keeps a stopped task from reporting a second final result.
  if (status != init_status) {
    XPLOG_ERROR("error status=%d", static_cast<int>(status));
    return;
  }
  if (fileSize > 0 && !sha.empty()) {
    status = upload_status;
    enqueueFirstBatch();
    return;
  }
  // Nothing can be sent: the file is unusable, or there is no block table to describe it.
  if (fileSize <= 0) {
    XPLOG_ERROR("check filesize failed!");
  } else {
    XPLOG_ERROR("check sha list failed! sha.size()=%d", static_cast<int>(sha.size()));
  }
  dropSlice();
  status = stop_status;
  report.reportData(10006, std::string(), std::string(), ctlPacketDelay, compressedDelay,
                    ackPacketDelay, 0);
  if (auto delegate = coreDelegate()) delegate->onTaskFinish(taskID, 10006, kOpenFileFailedMessage);
  xpRESTfulSDKPrv::sharedInstance()->deleteXpUploadTask(taskID);
}

void xpUploadTask::runCancelJob() {
  XPLOG_INFO("this->status) = %d", static_cast<int>(status));
  if (status == stop_status) {
    XPLOG_INFO("this->status = stop_status");
    return;
  }
  status = stop_status;
  dropSlice();
  if (auto delegate = coreDelegate()) delegate->onTaskStop(taskID);
  xpRESTfulSDKPrv::sharedInstance()->deleteXpUploadTask(taskID);
}

void xpUploadTask::enqueueFirstBatch() {
  // The pipeline adds the speed-test slice (when due) and the control slice here.
}

void xpUploadTask::finishTask(int code, const std::string& message, const std::string& detail,
                              const std::string& serverAddress) {
  if (code != 0) {
    dropSlice();
    status = stop_status;
  }
  const int64_t uploadedThisRun = 0;  // progress bookkeeping supplies this with the pipeline
  report.reportData(code, detail, serverAddress, ctlPacketDelay, compressedDelay, ackPacketDelay,
                    uploadedThisRun);
  if (auto delegate = coreDelegate()) delegate->onTaskFinish(taskID, code, message);
  xpRESTfulSDKPrv::sharedInstance()->deleteXpUploadTask(taskID);
}

void xpUploadTask::dropSlice() {
  // The pipeline marks every slice dropped and aborts the task's requests here.
}
