/*
 * Turns the code and context of a failed upload into one cause in English or Chinese. explain goes
 * from the most specific source to the least: for a transport error the trace, then the
 * certificate finding, then the libcurl table; for other codes the server's own message, the HTTP
 * status, the library's local codes and the system's error numbers. A code that matches none of
 * these still gets a sentence with its number in it. The two tables here hold the transport and
 * HTTP wordings, while most other sentences come from xpToolText. Nothing is kept between calls.
 */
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
#include "xpuploadErrors.h"

namespace {

// Error numbers of the file functions are small; a server's codes are not.
constexpr int kLargestOsError = 4095;

// One table row: a number and its wording in both languages. The pointers refer to string
// literals, so a row owns nothing and stays valid for the whole run.
struct Text {
  int code;
  const char* english;
  const char* chinese;
};

// The libcurl results a user meets, plus the session's own 109 and 110.
const Text kTransport[] = {
    {5, "the proxy's name could not be resolved", "无法解析代理服务器的名字"},
    {6, "the server's name could not be resolved (check the host name and the network)",
     "无法解析服务器的名字（请检查主机名和网络）"},
    {7, "could not connect: nothing accepts connections at that address and port, or it "
        "cannot be reached",
     "无法连接：该地址和端口无人接受连接，或无法到达"},
    {18, "the server's answer was cut off: the connection closed before it was complete",
     "服务器的回应被截断：连接在回应完整之前关闭了"},
    {26, "the data to send could not be read", "无法读取要发送的数据"},
    {28, "timed out: the server did not answer in time", "超时：服务器没有及时回应"},
    {35, "the TLS handshake with the server failed", "与服务器的 TLS 握手失败"},
    {52, "the server closed the connection without an answer", "服务器没有回应就关闭了连接"},
    {55, "sending data to the server failed", "向服务器发送数据失败"},
    {56, "receiving data from the server failed (the connection was reset, or the proxy "
         "refused the request)",
     "接收服务器数据失败（连接被重置，或代理拒绝了请求）"},
    {58, "the local client certificate could not be used", "无法使用本地客户端证书"},
    {60, "the server's certificate is not trusted: pass --ca FILE with the CA certificate "
         "that signed it",
     "服务器的证书不受信任：请用 --ca 文件 指定签发它的 CA 证书"},
    {77, "the CA file could not be read: check the --ca path", "无法读取 CA 文件：请检查 --ca 的路径"},
    {97, "the proxy handshake failed (check --proxy and the proxy user)",
     "与代理的握手失败（请检查 --proxy 和代理用户）"},
    {109, "the connection stalled: no data moved for too long", "连接停滞：太久没有数据传输"},
    {110, "the request was cancelled", "请求已取消"},
};

const Text kHttp[] = {
    {400, "Bad Request", "请求无效"},
    {401, "Unauthorized", "未授权"},
    {403, "Forbidden", "禁止访问"},
    {404, "Not Found", "找不到"},
    {407, "Proxy Authentication Required", "需要代理认证"},
    {408, "Request Timeout", "请求超时"},
    {413, "Payload Too Large", "请求过大"},
    {429, "Too Many Requests", "请求过多"},
    {500, "Internal Server Error", "服务器内部错误"},
    {502, "Bad Gateway", "网关错误"},
    {503, "Service Unavailable", "服务不可用"},
    {504, "Gateway Timeout", "网关超时"},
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

// Takes the bare libcurl result, not the library's code: 28 finds the timeout row, while 100028
// would find none.
std::string xpFailureCause::transport(int curlCode, bool chinese) {
  if (const Text* t = find(std::begin(kTransport), std::end(kTransport), curlCode)) {
    return pick(*t, chinese);
  }
  return xpToolText::sayIn(chinese, xpText::causeNetworkFailure, {std::to_string(curlCode)});
}

// The number is passed to the sentence whether or not the table has a row: 503 gains " Service
// Unavailable" at the end, 418 gains nothing.
std::string xpFailureCause::http(int status, bool chinese) {
  std::string text = xpToolText::sayIn(chinese, xpText::causeHttpStatus, {std::to_string(status)});
  if (const Text* t = find(std::begin(kHttp), std::end(kHttp), status)) {
    text += " " + pick(*t, chinese);
  }
  return text;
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

int xpFailureCause::proxyRefusal(const std::string& trace) {
  // libcurl's words when the proxy answers CONNECT with anything but 2xx; the status line
  // itself when the trace was cut before them.
  const std::string failed = "CONNECT tunnel failed, response ";
  const size_t at = trace.find(failed);
  if (at != std::string::npos) {
    // atoi stops at the first character that is not a digit. A refusal such as 403 becomes 0,
    // since it does not ask for credentials, and explain goes on to the ordinary transport causes.
    const int status = std::atoi(trace.c_str() + at + failed.size());
    return status == 401 || status == 407 ? status : 0;
  }
  // A 401 can also come from the server itself, so status lines count only in a trace that
  // mentions a proxy tunnel.
  if (trace.find("proxy tunnel") == std::string::npos) return 0;
  // 407 is tried with both HTTP versions before 401, so a trace holding both statuses yields 407.
  for (int status : {407, 401}) {
    for (const char* version : {"r:[HTTP/1.0 ", "r:[HTTP/1.1 "}) {
      if (trace.find(version + std::to_string(status)) != std::string::npos) return status;
    }
  }
  return 0;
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
    // Asked before the code is looked at, since a refused tunnel can arrive under a general result
    // such as 56, whose text only hints at the proxy.
    if (const int status = proxyRefusal(context.trace)) {
      return xpToolText::sayIn(chinese,
                               context.proxyUserGiven ? xpText::causeProxyRefusedCredentials
                                                      : xpText::causeProxyWantsCredentials,
                               {std::to_string(status)});
    }
    if (code == XPUPLOAD_ERR_TLS_UNTRUSTED) return certificate(context, chinese);
    return transport(xpupload_transport_result(code), chinese);
  }
  // The server's message outranks the numeric tests below: a refusal with code 13 and a message is
  // not mistaken for the system's error 13.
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
  // The range 1 to 4095 leaves out library codes such as 10006. Zero has returned at the top; a
  // negative number or a larger unknown one drops to the last line, which quotes it.
  if (code > 0 && code <= kLargestOsError) {
    return xpToolText::sayIn(chinese, xpText::causeCannotOpenOrRead, {osErrorText(code)});
  }
  return xpToolText::sayIn(chinese, xpText::causeServerRefusedCode, {std::to_string(code)});
}
