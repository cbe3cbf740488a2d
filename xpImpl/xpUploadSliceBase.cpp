#include "xpImpl/xpUploadSliceBase.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include <utility>

#include "common/xpErrorCodes.h"
#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "common/xpLog.h"
#include "common/xpMutexLock.h"
#include "xpImpl/xpTaskFile.h"
#include "xpImpl/xpTaskSliceNotifier.h"
#include "xpImpl/xpUploadTask.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSlice.cpp";

namespace {

xpMutex reqIDLock;
uint32_t lastReqID GUARDED_BY(reqIDLock) = 0;

// The lock makes the increment and the read one step, so slices built at the same moment on
// different threads get different numbers.
uint32_t nextReqID() {
  xpMutexLock lock(reqIDLock);
  return ++lastReqID;
}

}  // namespace

xpUploadSliceBase::xpUploadSliceBase(const xpSliceViews& views)
    : reqID(nextReqID()), settings_(views.settings), runtime_(views.runtime) {}

xpUploadSliceBase::~xpUploadSliceBase() = default;

void xpUploadSliceBase::setTask(const std::weak_ptr<xpUploadTask>& task,
                                xpTaskEndedWell endedWell) {
  xpMutexLock lock(dataLock_);
  task_ = task;
  endedWell_ = std::move(endedWell);
}

int xpUploadSliceBase::failureLogLevel() {
  xpMutexLock lock(dataLock_);
  return endedWell_ && endedWell_->load() ? kLogInfo : kLogError;
}

void xpUploadSliceBase::setFile(const std::weak_ptr<xpTaskFile>& file) {
  xpMutexLock lock(dataLock_);
  file_ = file;
}

void xpUploadSliceBase::resetTask() {
  xpMutexLock lock(dataLock_);
  task_.reset();
  file_.reset();
}

// False is only a snapshot, since the task can go as soon as the lock is released. Code that needs
// the task must lock taskRef() and test the result, as readData does.
bool xpUploadSliceBase::taskExpired() {
  xpMutexLock lock(dataLock_);
  return task_.expired();
}

std::weak_ptr<xpUploadTask> xpUploadSliceBase::taskRef() {
  xpMutexLock lock(dataLock_);
  return task_;
}

xpSliceBufferPool::Lease xpUploadSliceBase::getData(int64_t offset, int64_t size,
                                                   int32_t& errorCode) {
  const std::shared_ptr<xpRuntime> runtime = runtime_.lock();
  if (!runtime) {
    errorCode = xpErrorCode::kTaskGone;
    return nullptr;
  }
  xpSliceBufferPool::Lease buffer = runtime->leaseSliceBuffer();
  if (!buffer) {
    XPLOG_ERROR("no slice buffer free offset=%lld", static_cast<long long>(offset));
    return buffer;
  }
  if (!readData(offset, size, buffer.get(), errorCode)) buffer.reset();
  return buffer;
}

void xpUploadSliceBase::lendData(xpSliceRequest& request, xpSliceBufferPool::Lease data,
                                 int64_t size) {
  // The address is taken before the lease moves: the braces below are evaluated left to right, so
  // data would already be moved from when its address was needed.
  const char* const bytes = reinterpret_cast<const char*>(data.get());
  request.lent.emplace_back("data",
                            mcpw::LentBytes{std::move(data), bytes, static_cast<size_t>(size)});
}

bool xpUploadSliceBase::readData(int64_t offset, int64_t size, void* buffer, int32_t& errorCode) {
  // The strong reference keeps the file open for the read, which runs with no slice lock
  // held; a dropSlice meanwhile waits for it through the pool's pauseDispatch.
  std::shared_ptr<xpTaskFile> file;
  {
    xpMutexLock lock(dataLock_);
    file = file_.lock();
  }
  if (!file) {
    errorCode = xpErrorCode::kTaskGone;
    XPLOG(failureLogLevel(), "exception!!!");
    return false;
  }
  if (!file->hasFile()) {
    errorCode = 0;
    XPLOG_ERROR("file is not exist or not opoen!!!");
    return false;
  }
  if (size <= 0 || size > kSliceSize || offset < 0) {
    XPLOG_ERROR("buffSize illegal");
    return false;
  }
  // Ask for exactly the slice's bytes: a short read inside the file is a failure, never a
  // shorter packet, so the server is never sent a stretch with a wrong length.
  uint32_t delivered = static_cast<uint32_t>(size);
  const int rc = file->read(buffer, &delivered, offset);
  if (rc != 0 || delivered != static_cast<uint32_t>(size)) {
    XPLOG_ERROR("buffSize illegal");
    return false;
  }
  return true;
}

// Reads the host from the settings and not through getHost, so overriding getHost alone leaves the
// URL as it is.
std::string xpUploadSliceBase::getURL() {
  return "https://" + settings_->getUploadHost() +
         (settings_->isTestUploadEnv() ? "/ftnup_test/lumora" : "/ftnup_v1/lumora");
}

std::string xpUploadSliceBase::getHost() { return settings_->getUploadHost(); }

int32_t xpUploadSliceBase::postPacket() {
  xpSliceRequest request;
  const int32_t status = prepare(request, makeNotifier());
  if (status != kPrepared) return status;
  return post(request);
}

int32_t xpUploadSliceBase::prepare(xpSliceRequest&, const std::shared_ptr<xpSliceNotifier>&) {
  return 0;
}

int64_t xpUploadSliceBase::getChannelID() { return 0; }

bool xpUploadSliceBase::needsSliceBuffer() { return false; }

std::string xpUploadSliceBase::serverIPToIntString(const std::string& address) {
  // The platform's own parser, so the token matches what the host's other code derives from
  // the same text (octal, hexadecimal and short forms included). The address bytes come back
  // in network order; read as a little-endian number they make a + 256 b + 65536 c + 16777216 d.
  const uint32_t raw = static_cast<uint32_t>(inet_addr(address.c_str()));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&raw);
  const uint32_t number = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return std::to_string(number);
}

// The body carries form text besides the file, and that surplus is counted as sent first. With
// total 525000 and fileBytes 524288 the overhead is 712, so sent 500 gives 0 and sent 1000 gives
// 288. While total is below 1 the overhead counts as 0.
int64_t xpUploadSliceBase::fileBytesSent(int64_t sent, int64_t total, int64_t fileBytes) {
  const int64_t overhead = total < 1 ? 0 : total - fileBytes;
  return sent > overhead ? sent - overhead : 0;
}

int32_t xpUploadSliceBase::readChannels(const xpJson& channels, xpChannelList& out) {
  for (const xpJson& element : channels.arrayItems()) {
    int64_t id = 0;
    int64_t offset = 0;
    if (!element["id"].readInt64(id) || !element["offset"].readInt64(offset)) {
      return xpErrorCode::kBadChannelData;
    }
    XPLOG_DEV("IChannelID=%u offset=%lld", static_cast<unsigned>(id),
              static_cast<long long>(offset));
    if (id < 1) return xpErrorCode::kBadChannelData;
    out.emplace_back(id, offset);
  }
  return 0;
}

bool xpUploadSliceBase::acceptAnswer(const AnswerRules& rules, const xpSliceContext& context,
                                     xpSliceNotifier& notifier, int32_t code,
                                     const std::string& detail, const std::string& body,
                                     xpJson& answer) {
  rules.logResult(kLogInfo);
  const bool english = context.english();
  // An answer that comes after its task ended with success (a request the end let run on,
  // or one a fini aborted) changes nothing, however it went.
  const int failureLevel = notifier.taskEndedWell() ? kLogInfo : kLogError;
  if (code != 0) {
    XPLOG(failureLevel, "retCode != 0 :%d", code);
    rules.logResult(failureLevel);
    notifier.notifyTaskFinish(rules.key, code, getErrorMessage(code, english), detail,
                              context.host);
    return false;
  }
  answer = xpJson::parseLenient(body);
  int32_t retcode = 0;
  if (!answer["retcode"].readInt32(retcode)) {
    // Cut to 32 bits, a refusal could read as success.
    rules.logResult(failureLevel);
    notifier.notifyTaskFailure(rules.key, rules.malformedCode, english, detail, context.host);
    return false;
  }
  if (retcode == 0) return true;
  const std::string refusal = answer["retmsg"].stringValue();
  XPLOG(failureLevel, "retmsg=%s", refusal.c_str());
  notifier.noteRefusal(retcode, refusal);
  if (rules.repeatOnRefusal) rules.logResult(failureLevel);
  notifier.notifyTaskFinish(rules.key, retcode,
                            rules.refusalMessage ? getErrorMessage(retcode, english) : std::string(),
                            detail, context.host);
  return false;
}

std::shared_ptr<xpSliceNotifier> xpUploadSliceBase::makeNotifier() {
  xpTaskEndedWell endedWell;
  {
    xpMutexLock lock(dataLock_);
    endedWell = endedWell_;
  }
  return std::make_shared<xpTaskSliceNotifier>(runtime_, taskRef(), std::move(endedWell), taskID);
}

xpSliceContext xpUploadSliceBase::makeContext() {
  xpSliceContext context;
  context.reqID = reqID;
  // Copied while the request is built, so a later report names this host even if the setting has
  // changed by then.
  context.host = getHost();
  context.settings = settings_;
  return context;
}

void xpUploadSliceBase::fillEnvelope(xpSliceRequest& request) {
  request.url = getURL();
  request.headers["Expect"] = " ";
  request.headers["Content-Type"] = "multipart/form-data";
  // One read: the proxy, the CA file and the time limit of one call of the setters.
  request.settings = settings_->snapshot()->upload;
}

int32_t xpUploadSliceBase::post(xpSliceRequest& request) {
  const std::shared_ptr<xpRuntime> runtime = runtime_.lock();
  if (!runtime) return 0;  // nothing is left to hear the answer
  return runtime->sendRequest(taskID, std::move(request));
}

std::string xpUploadSliceBase::appIDText() const { return std::to_string(settings_->getAppID()); }

std::string xpUploadSliceBase::quaText() const { return settings_->getQua(); }

bool xpUploadSliceBase::englishMessages() const { return settings_->isEngLang(); }
