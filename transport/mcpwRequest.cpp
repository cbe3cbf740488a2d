#include "transport/mcpwRequest.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/xpMutexLock.h"
#include "common/xpTransportLog.h"
#include "transport/mcpwCorkedSockets.h"
#include "transport/mcpwGlobalInit.h"
#include "transport/mcpwSession.h"
#include "transport/mcpwSocketLiveness.h"

namespace mcpw {

namespace {

// libcurl's upload buffer for form posts: a data packet (512 KiB of file bytes, its JSON
// field and the part headers) goes out in two fills of it. libcurl allocates the buffer for
// every transfer and frees it when the transfer ends, even on a handle that is kept. A
// buffer that holds a whole packet (544 KiB) makes glibc hand the freed space of the loop
// thread's arena back to the system over and over (786 madvise calls per GiB, against 1 at
// this size), so the next transfers fault its pages in again: files of 16 KiB and 1 MiB took
// 10 to 14 % more CPU, and 1 GiB gained nothing that paired runs could tell apart.
constexpr long kFormUploadBufferBytes = 272 * 1024;
// Form fields up to this size are copied into the form; larger ones are read in place.
constexpr size_t kCopiedFieldBytes = 64 * 1024;

// Credential headers whose values never reach the trace (it is logged at completion).
const char* const kCredentialHeaders[] = {"authorization:", "proxy-authorization:"};
// Query fields whose values are secrets; the request line of the trace shows them masked.
const char* const kSecretQueryFields[] = {"uploadkey="};
const char kMask[] = "******";

xpMutex& postObserverLock() {
  static xpMutex* const lock = new xpMutex();
  return *lock;
}

std::function<void(const Request&)>& postObserver() {  // guarded by postObserverLock()
  static auto* const observer = new std::function<void(const Request&)>();
  return *observer;
}

// Null on the exiting thread: a request made there never runs (see Session::addRequest).
CURL* newEasyHandle() {
  const LibraryCallScope scope;
  return scope.entered() ? curl_easy_init() : nullptr;
}

bool startsWithNoCase(const char* text, size_t size, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (size < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

// Appends one outgoing header line (terminator included) with secret values masked.
void appendMaskedHeaderLine(std::string& out, const char* line, size_t size) {
  size_t end = size;
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  for (const char* name : kCredentialHeaders) {
    if (startsWithNoCase(line, end, name)) {
      out.append(line, std::strlen(name));
      out.append(" ");
      out.append(kMask);
      out.append(line + end, size - end);
      return;
    }
  }
  // The request line carries the query; blank out secret field values in it.
  std::string text(line, size);
  for (const char* field : kSecretQueryFields) {
    const size_t fieldLength = std::strlen(field);
    size_t pos = 0;
    while ((pos = text.find(field, pos)) != std::string::npos) {
      const bool atStart = pos > 0 && (text[pos - 1] == '?' || text[pos - 1] == '&');
      pos += fieldLength;
      if (!atStart) continue;
      size_t valueEnd = text.find_first_of("& \r\n", pos);
      if (valueEnd == std::string::npos) valueEnd = text.size();
      text.replace(pos, valueEnd - pos, kMask);
      pos += sizeof(kMask) - 1;
    }
  }
  out += text;
}

}  // namespace

Request::Request(const std::shared_ptr<Session>& session, const RequestSettings& settings,
                 const std::string& url, const HeaderMap& headers, const std::string& query,
                 const FormFields& formFields, ProgressCallback progressCallback,
                 BodyCallback bodyCallback, DoneCallback doneCallback)
    : Request(session, settings, url, headers, query, FormFields(formFields),
              std::move(progressCallback), std::move(bodyCallback), std::move(doneCallback)) {}

Request::Request(const std::shared_ptr<Session>& session, const RequestSettings& settings,
                 const std::string& url, const HeaderMap& headers, const std::string& query,
                 FormFields&& formFields, ProgressCallback progressCallback,
                 BodyCallback bodyCallback, DoneCallback doneCallback, LentFields&& lentFields)
    : doneCallback(std::move(doneCallback)),
      progressCallback(std::move(progressCallback)),
      bodyCallback(std::move(bodyCallback)),
      ownedEasy(newEasyHandle()),
      url(url),
      settings(settings),
      query(query),
      session(session),
      formFields(std::move(formFields)),
      lentFields(std::move(lentFields)) {
  easy.store(ownedEasy.get());
  applyHeaders(headers);
}

Request::Request(const std::shared_ptr<Session>& session, const uint32_t& timeout,
                 const std::string& url, const HeaderMap& headers, const std::string& postBody,
                 DoneCallback doneCallback)
    : doneCallback(std::move(doneCallback)),
      ownedEasy(newEasyHandle()),
      url(url),
      session(session),
      postBody(postBody) {
  settings.timeLimitSeconds = timeout;
  easy.store(ownedEasy.get());
  applyHeaders(headers);
}

Request::~Request() {
  // Normally the session released them; a request that never ran still owns them.
  const LibraryCallScope scope;
  if (scope.entered()) {
    releaseHandles();
  } else {
    abandonHandles();
  }
}

void Request::abandonHandles() {
  easy.store(nullptr);
  (void)ownedEasy.release();
  (void)form.release();
  (void)headerList.release();
  limited.reset();
}

void Request::releaseHandles() {
  easy.store(nullptr);
  ownedEasy.reset();
  form.reset();
  headerList.reset();
  limited.reset();
}

void Request::setRateLimiter(std::shared_ptr<RateLimiter> limiter) {
  limited = std::make_unique<LimitedTransfer>(std::move(limiter),
                                              std::chrono::seconds(settings.timeLimitSeconds));
}

void Request::applyHeaders(const HeaderMap& headers) {
  CURL* handle = easy.load();
  if (handle == nullptr) return;
  for (const auto& header : headers) {
    // "Name;" is libcurl's way of sending a header with empty content.
    const std::string line =
        header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (grown == nullptr) continue;
    (void)headerList.release();  // grown is the same list, or a new one when it was empty
    headerList.reset(grown);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
}

long Request::peerVerifyResult() const {
  long result = 0;
  CURL* handle = easy.load();
  if (handle == nullptr || curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) {
    return 0;
  }
  return result;
}

std::string Request::effectiveUrl() const { return query.empty() ? url : url + "?" + query; }

void Request::setCommonOptions(CURL* handle, const std::string& target) {
  curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
  SocketLiveness::applyTo(handle);  // keepalive only: nothing cuts a live transfer early
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The host may name its own trust store (a private deployment's CA); verification stays on.
  if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &Request::debugHook);
  curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &debugInfo);
  // A local buffer for the host's account of a failure; nothing on the wire changes.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Request::progressHook);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Request::writeHook);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &responseBody);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The trace is only ever read by the "debuginfo" line at completion: while no one would see
  // that line, libcurl need not build it (about 5 % of a small request's loop time).
  curl_easy_setopt(handle, CURLOPT_VERBOSE, transportLinesWanted() ? 1L : 0L);
}

void Request::setProxyOptions(CURL* handle) {
  // The host's setting is the only source of a proxy. libcurl would otherwise take one from
  // http_proxy / https_proxy / ALL_PROXY (and exceptions from NO_PROXY) in the environment:
  // "" turns both off explicitly.
  const ProxyInfo& proxy = settings.proxy;
  if (proxy.host.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    return;
  }
  const std::string proxyText = proxy.host + ":" + std::to_string(proxy.port);
  curl_easy_setopt(handle, CURLOPT_PROXY, proxyText.c_str());  // libcurl copies option strings
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  if (proxy.user.empty()) return;
  const std::string credentials = proxy.user + ":" + proxy.password;
  curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, credentials.c_str());
}

void Request::postForm() {
  if (CURL* handle = easy.load()) {
    const LibraryCallScope scope;  // curl_mime_init draws OpenSSL's random numbers
    setCommonOptions(handle, effectiveUrl());
    // A held upload keeps its time limit in LimitedTransfer, which leaves held time out.
    if (!limited) {
      curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.timeLimitSeconds));
    }
    setProxyOptions(handle);
    // Under a rate limit every field goes through the read callback, where it is counted.
    const size_t copiedFieldBytes = limited && limited->limiting() ? 0 : kCopiedFieldBytes;
    // One plain part per field: name, no file name, no content type, exact length (NUL
    // bytes included). libcurl fills its upload buffer with at most one read callback, so
    // small fields are handed over as copies, which it can pack into the same buffer as
    // what follows; a large field (a slice's file bytes) is read in place from formFields or
    // lentFields, which stay unchanged until the request is cleared.
    form.reset(curl_mime_init(handle));
    fieldReaders.reserve(formFields.size() + lentFields.size());
    bool built = true;  // after a part libcurl could not make, the rest are left out
    for (const auto& field : formFields) {
      built = built && addPart(field.first, field.second.data(), field.second.size(),
                               copiedFieldBytes);
    }
    for (const auto& field : lentFields) {
      built = built && addPart(field.first, field.second.data, field.second.size, copiedFieldBytes);
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    // The one loop thread encrypts and sends for every connection; this buffer sends a data
    // packet in two fills instead of the nine of libcurl's 64 KiB default.
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kFormUploadBufferBytes);
  }
  handToSession();
}

bool Request::addPart(const std::string& name, const char* data, size_t size,
                      size_t copiedFieldBytes) {
  curl_mimepart* part = curl_mime_addpart(form.get());
  if (part == nullptr) return false;
  curl_mime_name(part, name.c_str());
  if (size <= copiedFieldBytes) {
    curl_mime_data(part, data, size);
    return true;
  }
  // fieldReaders was reserved for every field: the address handed to libcurl stays put.
  fieldReaders.push_back(FieldReader{this, data, size, 0});
  curl_mime_data_cb(part, static_cast<curl_off_t>(size), &Request::readField, &Request::seekField,
                    nullptr, &fieldReaders.back());
  return true;
}

void Request::postData() {
  if (CURL* handle = easy.load()) {
    const LibraryCallScope scope;
    setCommonOptions(handle, effectiveUrl());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.timeLimitSeconds));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
    setProxyOptions(handle);
  }
  handToSession();
}

void Request::observePostsForTesting(std::function<void(const Request&)> observer) {
  xpMutexLock lock(postObserverLock());
  postObserver() = std::move(observer);
}

void Request::handToSession() {
  std::function<void(const Request&)> observer;  // called after the lock
  {
    xpMutexLock lock(postObserverLock());
    observer = postObserver();
  }
  if (observer) observer(*this);
  if (session) session->addRequest(shared_from_this());
}

void Request::cancel() {
  if (session) session->removeRequest(shared_from_this());
}

int Request::debugHook(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  std::string& trace = *static_cast<std::string*>(user);
  // A server that never ends its header block must not grow the trace without bound.
  if (trace.size() >= kMaxTraceBytes) return 0;
  switch (type) {
    case CURLINFO_TEXT:
      trace += "i:[";
      trace.append(data, size);
      break;
    case CURLINFO_HEADER_IN:
      trace += "r:[";
      trace.append(data, size);
      break;
    case CURLINFO_HEADER_OUT: {
      trace += "s:[";
      // libcurl hands the outgoing header block whole; mask it line by line.
      size_t start = 0;
      while (start < size) {
        const void* newline = std::memchr(data + start, '\n', size - start);
        const size_t end =
            newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) + 1 : size;
        appendMaskedHeaderLine(trace, data + start, end - start);
        start = end;
      }
      break;
    }
    default:
      return 0;
  }
  trace += "]";
  return 0;
}

size_t Request::writeHook(char* data, size_t size, size_t count, void* user) {
  std::string& body = *static_cast<std::string*>(user);
  const size_t bytes = size * count;
  // Taking fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR;
  // the part already taken is no answer either, so it is dropped.
  if (bytes > kMaxResponseBodyBytes - body.size()) {
    std::string().swap(body);
    return 0;
  }
  body.append(data, bytes);
  return bytes;
}

int Request::progressHook(void* user, curl_off_t downloadTotal, curl_off_t downloadNow,
                          curl_off_t uploadTotal, curl_off_t uploadNow) {
  // Runs inside perform, on the loop thread: only note the counters. The session hands
  // them to the callback once perform has returned.
  Request& request = *static_cast<Request*>(user);
  request.progressSeen = ProgressCounters{uploadNow, uploadTotal, downloadNow, downloadTotal};
  request.progressPending = true;
  return 0;
}

size_t Request::readField(char* buffer, size_t size, size_t count, void* user) {
  FieldReader& reader = *static_cast<FieldReader*>(user);
  const size_t left = reader.size - reader.offset;
  size_t room = size * count;
  if (left == 0) return 0;
  if (reader.owner->limited) {
    const uint64_t granted = reader.owner->limited->acquire(
        left < room ? left : room, LimitedTransfer::Clock::now());
    // The session's loop unpauses the transfer when the limiter gives it its turn.
    if (granted == 0) return CURL_READFUNC_PAUSE;
    room = static_cast<size_t>(granted);
  }
  // libcurl sends this fill right after the read: in full segments, until the pass ends.
  if (reader.owner->corkedSockets != nullptr) {
    reader.owner->corkedSockets->corkFor(reader.owner->easy.load());
  }
  const size_t chunk = left < room ? left : room;
  std::memcpy(buffer, reader.data + reader.offset, chunk);
  reader.offset += chunk;
  return chunk;
}

int Request::seekField(void* user, curl_off_t offset, int origin) {
  FieldReader& reader = *static_cast<FieldReader*>(user);
  curl_off_t base = 0;
  if (origin == SEEK_CUR) base = static_cast<curl_off_t>(reader.offset);
  if (origin == SEEK_END) base = static_cast<curl_off_t>(reader.size);
  const curl_off_t target = base + offset;
  if (target < 0 || target > static_cast<curl_off_t>(reader.size)) {
    return CURL_SEEKFUNC_FAIL;
  }
  reader.offset = static_cast<size_t>(target);
  return CURL_SEEKFUNC_OK;
}

}  // namespace mcpw
