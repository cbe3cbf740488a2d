#include "xpFailureCause.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "xpCertificateCheck.h"
#include "xpLocalFile.h"
#include "xpToolText.h"
#include "xpupload.h"
#include "xpuploadErrors.h"

namespace {

// Error numbers of the file functions are small; a server's codes are not.
constexpr int kLargestOsError = 4095;
// A transport code and an HTTP status code that name nothing: the library answers them with
// its sentence for every code of the family it has none for.
constexpr int32_t kUnknownTransportCode = XPUPLOAD_TRANSPORT_BASE + 999;
constexpr int32_t kUnknownHttpCode = XPUPLOAD_HTTP_STATUS_BASE + 599;

// One table row: a number and its wording in both languages. The pointers refer to string
// literals, so a row owns nothing and stays valid for the whole run.
struct Text {
  int code;
  const char* english;
  const char* chinese;
};

// The libcurl results whose fix is one of the tool's options; the library's sentence serves
// the others.
const Text kTransport[] = {
    {60, "the server's certificate is not trusted: pass --ca FILE with the CA certificate "
         "that signed it",
     "服务器的证书不受信任：请用 --ca 文件 指定签发它的 CA 证书"},
    {77, "the CA file could not be read: check the --ca path", "无法读取 CA 文件：请检查 --ca 的路径"},
    {97, "the proxy handshake failed (check --proxy and the proxy user)",
     "与代理的握手失败（请检查 --proxy 和代理用户）"},
};

// Linear search over a half-open range. Null means that the number has no row, and both callers
// then make do with a sentence that carries the number.
const Text* find(const Text* begin, const Text* end, int code) {
  for (const Text* t = begin; t != end; ++t) {
    if (t->code == code) return t;
  }
  return nullptr;
}

std::string pick(const Text& t, bool chinese) { return chinese ? t.chinese : t.english; }

// The library's sentence for code, or "" when it is the one it gives every code of that
// family it has no sentence for (the tool then says the number).
std::string librarySentence(int32_t code, int32_t familyUnknown, bool chinese) {
  const std::string said = xpupload_strerror(code, chinese ? 0 : 1);
  return said == xpupload_strerror(familyUnknown, chinese ? 0 : 1) ? std::string() : said;
}

}  // namespace

std::string xpFailureCause::osErrorText(int error) {
#ifdef _WIN32
  char buf[512] = {0};
  // No arguments are passed, so inserts such as %1 must be left as they are. On failure n is 0,
  // which leaves the text empty, and the number is reported instead.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, buf, sizeof buf, nullptr);
  std::string text(buf, n);
  // Lets the message stand inside another sentence: "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? xpToolText::say(xpText::causeSystemError, {std::to_string(error)}) : text;
#else
  return std::strerror(error);
#endif
}

std::string xpFailureCause::emptyFile(bool chinese) {
  return xpToolText::sayIn(chinese, xpText::causeEmptyFile);
}

std::string xpFailureCause::transport(int curlCode, bool chinese) {
  if (const Text* t = find(std::begin(kTransport), std::end(kTransport), curlCode)) {
    return pick(*t, chinese);
  }
  const std::string said =
      librarySentence(XPUPLOAD_TRANSPORT_BASE + curlCode, kUnknownTransportCode, chinese);
  if (!said.empty()) return said;
  return xpToolText::sayIn(chinese, xpText::causeNetworkFailure, {std::to_string(curlCode)});
}

std::string xpFailureCause::http(int status, bool chinese) {
  const std::string said =
      librarySentence(XPUPLOAD_HTTP_STATUS_BASE + status, kUnknownHttpCode, chinese);
  if (!said.empty()) return said;
  return xpToolText::sayIn(chinese, xpText::causeHttpStatus, {std::to_string(status)});
}

// 10006: the library could not read the data. The file object's own error says why; without
// one, a look at the file now tells an emptied or vanished file from a short read.
std::string xpFailureCause::unreadable(const Context& context, bool chinese) {
  auto readFailed = [chinese](int error) {
    return xpToolText::sayIn(chinese, xpText::causeCannotRead, {osErrorText(error)});
  };
  // The recorded error goes first because the probe below shows the file only as it is now, which
  // may differ from the moment the read failed.
  if (context.osError != 0) return readFailed(context.osError);
  xpLocalFile probe(context.path);
  const int opened = probe.openFile();
  if (opened != 0) return readFailed(opened);
  if (probe.getFileSize() == 0) return emptyFile(chinese);
  return xpToolText::sayIn(chinese, xpText::causeReadShort);
}

int xpFailureCause::proxyRefusal(const std::string& transportError) {
  // libcurl's words when the proxy answers CONNECT with anything but 2xx.
  const std::string failed = "CONNECT tunnel failed, response ";
  const size_t at = transportError.find(failed);
  if (at == std::string::npos) return 0;
  const int status = std::atoi(transportError.c_str() + at + failed.size());
  return status == 401 || status == 407 ? status : 0;
}

std::string xpFailureCause::certificate(const Context& context, bool chinese) {
  switch (context.certificate) {
    case xpCertificateProblem::outsideValidity:
      return xpToolText::sayIn(chinese, xpText::causeCertificateExpired);
    case xpCertificateProblem::nameMismatch:
      return xpToolText::sayIn(chinese, xpText::causeCertificateNameMismatch,
                               {context.serverName});
    // Both end in the table's text for result 60, which advises --ca. The cases above have their
    // own texts because another CA file would not cure them.
    case xpCertificateProblem::untrusted:
    case xpCertificateProblem::unknown:
      break;
  }
  return transport(xpupload_transport_result(XPUPLOAD_ERR_TLS_UNTRUSTED), chinese);
}

std::string xpFailureCause::explain(int code, const Context& context, bool chinese) {
  if (code == XPUPLOAD_OK) return std::string();
  if (xpupload_is_transport_error(code)) {
    if (const int status = proxyRefusal(context.transportError)) {
      return xpToolText::sayIn(chinese,
                               context.proxyUserGiven ? xpText::causeProxyRefusedCredentials
                                                      : xpText::causeProxyWantsCredentials,
                               {std::to_string(status)});
    }
    if (code == XPUPLOAD_ERR_TLS_UNTRUSTED) return certificate(context, chinese);
    return transport(xpupload_transport_result(code), chinese);
  }
  if (!context.serverMessage.empty()) {
    return xpToolText::sayIn(chinese, xpText::causeServerRefused, {context.serverMessage});
  }
  if (xpupload_is_http_status_error(code)) return http(xpupload_http_status(code), chinese);
  if (code == XPUPLOAD_ERR_READ_DATA) return unreadable(context, chinese);
  if (code == XPUPLOAD_ERR_NO_CHANNELS || code == XPUPLOAD_ERR_CHANNEL_DATA) {
    return xpToolText::sayIn(chinese, xpText::causeChannelData);
  }
  if (code == XPUPLOAD_ERR_CHANNEL_CHECK) return xpToolText::sayIn(chinese, xpText::causeChannelCheck);
  if (code == XPUPLOAD_ERR_NO_FILE_OBJECT) {
    return xpToolText::sayIn(chinese, xpText::causeNoFileObject);
  }
  if (code > 0 && code <= kLargestOsError) {
    return xpToolText::sayIn(chinese, xpText::causeCannotOpenOrRead, {osErrorText(code)});
  }
  return xpToolText::sayIn(chinese, xpText::causeServerRefusedCode, {std::to_string(code)});
}
