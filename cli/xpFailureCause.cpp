#include "xpFailureCause.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "xpLocalFile.h"

namespace {

// The library's code space (see the README's error table).
constexpr int kTransportBase = 100000;
constexpr int kHttpBase = 200000;
constexpr int kReadFailed = 10006;
constexpr int kChannelDataFirst = 10007;
constexpr int kChannelDataLast = 10008;
constexpr int kChannelCheck = 10009;
constexpr int kNoFileObject = -789;
// Error numbers of the file functions are small; a server's codes are not.
constexpr int kLargestOsError = 4095;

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
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), 0, buf, sizeof buf, nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "system error " + std::to_string(error) : text;
#else
  return std::strerror(error);
#endif
}

std::string xpFailureCause::emptyFile(bool chinese) {
  return chinese ? "空文件：服务不接受空文件" : "empty file: the service takes no empty files";
}

std::string xpFailureCause::transport(int curlCode, bool chinese) {
  if (const Text* t = find(std::begin(kTransport), std::end(kTransport), curlCode)) {
    return pick(*t, chinese);
  }
  return (chinese ? "网络故障（libcurl 结果 " : "network failure (libcurl result ") +
         std::to_string(curlCode) + ")";
}

std::string xpFailureCause::http(int status, bool chinese) {
  std::string text = (chinese ? "服务器回应 HTTP " : "the server answered HTTP ") +
                     std::to_string(status);
  if (const Text* t = find(std::begin(kHttp), std::end(kHttp), status)) {
    text += " " + pick(*t, chinese);
  }
  return text;
}

// 10006: the library could not read the data. The file object's own error says why; without
// one, a look at the file now tells an emptied or vanished file from a short read.
std::string xpFailureCause::unreadable(const Context& context, bool chinese) {
  const std::string readFailed = chinese ? "无法读取文件：" : "cannot read the file: ";
  if (context.osError != 0) return readFailed + osErrorText(context.osError);
  xpLocalFile probe(context.path);
  const int opened = probe.openFile();
  if (opened != 0) return readFailed + osErrorText(opened);
  if (probe.getFileSize() == 0) return emptyFile(chinese);
  return chinese ? "文件读取不完整（上传时文件可能被改动了）"
                 : "the file could not be read in full (it may have changed during the upload)";
}

std::string xpFailureCause::explain(int code, const Context& context, bool chinese) {
  if (code == 0) return std::string();
  if (!context.serverMessage.empty()) {
    return (chinese ? "服务器拒绝了上传：" : "the server refused the upload: ") +
           context.serverMessage;
  }
  if (code > kTransportBase && code < kHttpBase) return transport(code - kTransportBase, chinese);
  if (code >= kHttpBase + 100 && code < kHttpBase + 600) return http(code - kHttpBase, chinese);
  if (code == kReadFailed) return unreadable(context, chinese);
  if (code >= kChannelDataFirst && code <= kChannelDataLast) {
    return chinese ? "服务器给出的通道数据无法使用" : "the server sent channel data that cannot be used";
  }
  if (code == kChannelCheck) {
    return chinese ? "服务器的通道校验失败" : "the server's channel check failed";
  }
  if (code == kNoFileObject) {
    return chinese ? "无法为文件建立文件对象" : "no file object could be made for the file";
  }
  if (code > 0 && code <= kLargestOsError) {
    return (chinese ? "无法打开或读取文件：" : "cannot open or read the file: ") + osErrorText(code);
  }
  return (chinese ? "服务器拒绝了上传（代码 " : "the server refused the upload (code ") +
         std::to_string(code) + ")";
}
