// xpupload_strerror: a plain sentence for every code a host can receive, in English or
// Chinese. Beside the task's message (the fixed tables of common/xpErrorMessages, whose
// fallback is "server is busy"), these sentences name the local causes as local: a
// certificate, the CA file, the file, a refused key.
#include <cstdint>

#include "xpupload.h"

namespace {

// One code with its sentence in both languages. In kLibrary the code is the full public value; in
// kTransport and kHttp it is only the part above the offset, such as 28 or 404, so a row can be
// read only together with its table. The texts are string literals, so the pointers handed out
// stay valid while the library is loaded and must not be freed.
struct Sentence {
  int32_t code;
  const char* english;
  const char* chinese;
};

// These codes are matched whole and before the range tests, so a row here wins even if its value
// also lies in the transport or HTTP range.
const Sentence kLibrary[] = {
    {XPUPLOAD_OK, "success", "成功"},
    {XPUPLOAD_ERR_READ_DATA,
     "the file's data could not be read: the file could not be opened, is empty, or a read "
     "delivered nothing",
     "无法读取文件数据：文件无法打开、为空，或读取没有得到数据"},
    {XPUPLOAD_ERR_NO_CHANNELS,
     "the server granted no upload channel, or its answer carried a number out of range",
     "服务器没有分配上传通道，或其回应中的数字超出范围"},
    {XPUPLOAD_ERR_CHANNEL_DATA, "the server's channel data are unusable", "服务器的通道数据无法使用"},
    {XPUPLOAD_ERR_CHANNEL_CHECK, "a data packet had no valid channel", "数据包没有有效的通道"},
    {XPUPLOAD_ERR_TASK_GONE, "a packet's task no longer exists (internal, never a task's result)",
     "数据包所属的任务已不存在（内部代码，不会作为任务结果）"},
    {XPUPLOAD_ERR_NO_FILE_OBJECT, "the host gave the library no file object for the file",
     "宿主没有为该文件提供文件对象"},
    {XPUPLOAD_ERR_HASH_BUFFER,
     "refused by the server (the reference server's code for a wrong or expired upload key), "
     "or, from background hashing, no memory for the block buffer",
     "被服务器拒绝（参考服务器以此代码表示上传密钥错误或过期），或在后台计算哈希时无法分配块缓冲区"},
    {XPUPLOAD_ERR_SESSION_WRONG_HANDLE,
     "internal transport fault: a completion named another transfer",
     "传输内部错误：完成消息指向了另一个传输"},
    {XPUPLOAD_ERR_SESSION_NOT_DONE, "internal transport fault: a transfer ended without completing",
     "传输内部错误：传输没有完成就结束了"},
    {XPUPLOAD_E_INVALID_ARGUMENT,
     "a required argument is NULL, or a struct's struct_size is too small",
     "必需的参数为 NULL，或结构体的 struct_size 太小"},
    {XPUPLOAD_E_NOT_INITIALIZED,
     "the library is not initialised: xpupload_init was not called, or xpupload_fini ended it",
     "库未初始化：没有调用 xpupload_init，或 xpupload_fini 已将其结束"},
    {XPUPLOAD_E_BAD_CONVERSION, "the configuration path is not valid UTF-8",
     "配置路径不是有效的 UTF-8"},
    {XPUPLOAD_E_NO_MEMORY, "out of memory", "内存不足"},
    {XPUPLOAD_E_FILE,
     "the file could not be used: no file object, it did not open, or a read delivered nothing",
     "无法使用该文件：没有文件对象、无法打开，或读取没有得到数据"},
    {XPUPLOAD_E_NO_CONFIG_PATH,
     "no configuration directory was given to xpupload_init, so nothing was written",
     "xpupload_init 没有给出配置目录，因此没有写入任何内容"},
    {XPUPLOAD_E_INTERNAL, "an internal failure of the library", "库的内部错误"},
    {XPUPLOAD_TOOL_HASH_FAILED, "the file could not be hashed", "无法计算文件的哈希"},
    {XPUPLOAD_TOOL_STALLED, "the upload made no progress for the stall time and was stopped",
     "上传在停滞时限内没有进展，已停止"},
    {XPUPLOAD_TOOL_STOPPED, "stopped by the user", "已被用户停止"},
    {XPUPLOAD_TOOL_NOT_VERIFIED, "uploaded, but the server's stored copy does not match the file",
     "已上传，但服务器保存的副本与文件不一致"},
    {XPUPLOAD_TOOL_NOT_USABLE, "the file cannot be uploaded (empty or unreadable)",
     "该文件无法上传（为空或无法读取）"},
    {XPUPLOAD_TOOL_FILE_CHANGED, "the file changed during its upload and was not uploaded",
     "文件在上传期间被修改，未上传"},
    {XPUPLOAD_TOOL_NO_KEY, "the key command gave no upload key for the file",
     "密钥命令没有为该文件给出上传密钥"},
};

// 100000 + libcurl's result (and the session's own 109 and 110).
const Sentence kTransport[] = {
    {1, "the upload address's protocol is not supported by this libcurl",
     "此 libcurl 不支持上传地址的协议"},
    {3, "the upload address is malformed (check the upload host)", "上传地址格式错误（请检查上传主机）"},
    {5, "the proxy's name could not be resolved", "无法解析代理服务器的名字"},
    {6, "the server's name could not be resolved (check the host name and the network)",
     "无法解析服务器的名字（请检查主机名和网络）"},
    {7, "could not connect: nothing accepts connections at that address and port (the "
        "server's or the proxy's), or it cannot be reached",
     "无法连接：该地址和端口（服务器或代理的）无人接受连接，或无法到达"},
    {16, "the HTTP/2 connection failed", "HTTP/2 连接出错"},
    {18, "the server's answer was cut off: the connection closed before it was complete",
     "服务器的回应被截断：连接在回应完整之前关闭了"},
    {23, "the server's answer was refused: it was larger than 1 MiB",
     "服务器的回应被拒收：超过了 1 MiB"},
    {26, "the data to send could not be read", "无法读取要发送的数据"},
    {27, "out of memory during the transfer", "传输时内存不足"},
    {28, "timed out: the server did not answer in time", "超时：服务器没有及时回应"},
    {35, "the TLS handshake with the server failed", "与服务器的 TLS 握手失败"},
    {42, "the transfer was aborted", "传输被中止"},
    {52, "the server closed the connection without an answer", "服务器没有回应就关闭了连接"},
    {55, "sending data to the server failed", "向服务器发送数据失败"},
    {56, "receiving data from the server failed (the connection was reset, or the proxy refused "
         "the request)",
     "接收服务器数据失败（连接被重置，或代理拒绝了请求）"},
    {58, "the local client certificate could not be used", "无法使用本地客户端证书"},
    {59, "no TLS cipher could be agreed with the server", "无法与服务器协商 TLS 加密套件"},
    {60, "the server's certificate did not pass verification (not trusted, expired, or issued "
         "for another name; the task's details say which)",
     "服务器的证书未通过验证（不受信任、已过期或颁发给其他名字；任务详情会说明是哪一种）"},
    {77, "the CA file could not be read (check its path)", "无法读取 CA 文件（请检查其路径）"},
    {92, "an HTTP/2 stream failed", "HTTP/2 流出错"},
    {97, "the proxy handshake failed (check the proxy's address and user)",
     "与代理的握手失败（请检查代理的地址和用户）"},
    {109, "the transfer stalled: the library's watchdog gave up on its connection",
     "传输停滞：库的看门狗放弃了该连接"},
    {110, "the request was taken back (the task was cancelled, or the connections were reset)",
     "请求被收回（任务已取消，或连接被重置）"},
};

// 200000 + an HTTP status.
const Sentence kHttp[] = {
    {400, "the server answered HTTP 400 Bad Request", "服务器回应 HTTP 400（请求无效）"},
    {401, "the server answered HTTP 401 Unauthorized", "服务器回应 HTTP 401（未授权）"},
    {403, "the server answered HTTP 403 Forbidden", "服务器回应 HTTP 403（禁止访问）"},
    {404, "the server answered HTTP 404 Not Found", "服务器回应 HTTP 404（找不到）"},
    {407, "the server answered HTTP 407 Proxy Authentication Required",
     "服务器回应 HTTP 407（需要代理认证）"},
    {408, "the server answered HTTP 408 Request Timeout", "服务器回应 HTTP 408（请求超时）"},
    {413, "the server answered HTTP 413 Payload Too Large", "服务器回应 HTTP 413（请求过大）"},
    {429, "the server answered HTTP 429 Too Many Requests", "服务器回应 HTTP 429（请求过多）"},
    {500, "the server answered HTTP 500 Internal Server Error", "服务器回应 HTTP 500（服务器内部错误）"},
    {502, "the server answered HTTP 502 Bad Gateway", "服务器回应 HTTP 502（网关错误）"},
    {503, "the server answered HTTP 503 Service Unavailable", "服务器回应 HTTP 503（服务不可用）"},
    {504, "the server answered HTTP 504 Gateway Timeout", "服务器回应 HTTP 504（网关超时）"},
};

// Used for a transport result without a row in kTransport. Its 0 is never compared with a code,
// because this object stands outside the tables that find searches; only its texts matter.
const Sentence kOtherTransport = {
    0, "a network transfer failed (libcurl gave a result this library has no sentence for; the "
       "task's details carry libcurl's own text)",
    "网络传输失败（libcurl 给出了本库没有说明的结果；任务详情中有 libcurl 自己的说明）"};
// Used for a status without a row in kHttp: 418, for example, matches none. The text is fixed and
// cannot carry the number, so a host that wants to show the status has to take it from the code.
const Sentence kOtherHttp = {0, "the server answered with an HTTP error status",
                             "服务器以 HTTP 错误状态回应"};
// Neither the library's nor a transport code: the server's "retcode", or the host's own result
// of open_file / read_file, which the library passes on unchanged.
const Sentence kOther = {
    0, "the upload server refused the upload with this code (or the host's own file callback "
       "returned it)",
    "上传服务器以此代码拒绝了上传（或宿主自己的文件回调返回了此代码）"};

// The array is taken by reference so that N is deduced from it: a row added to a table is searched
// with no count to update. The pointer returned leads into the static table, so it outlives the
// call.
template <size_t N>
const Sentence* find(const Sentence (&table)[N], int32_t code) {
  // The first match wins, so a second row with the same code in one table would never be seen.
  for (const Sentence& s : table) {
    if (s.code == code) return &s;
  }
  // Null only says that this table has no such row. The caller picks the fallback, as it knows
  // which family of codes it was searching.
  return nullptr;
}

// Goes from the exact code to its family and then to the catch-all. Each path ends in an object
// with static storage, so the reference is good for any input and callers need no null check. For
// example, 100028, with no row in kLibrary, is a transport error, is reduced to 28 and gets the
// time-out sentence.
const Sentence& sentenceFor(int32_t code) {
  if (const Sentence* s = find(kLibrary, code)) return *s;
  if (xpupload_is_transport_error(code)) {
    // The offset must come off first, because the rows hold bare results: 100060 is looked up as
    // 60, the certificate sentence. The whole code would match no row.
    const Sentence* s = find(kTransport, xpupload_transport_result(code));
    // An unlisted result keeps its family's sentence instead of falling through to kOther, which
    // would blame the upload server for a network failure.
    return s != nullptr ? *s : kOtherTransport;
  }
  if (xpupload_is_http_status_error(code)) {
    // The same reduction with the HTTP offset: 200503 is looked up as 503.
    const Sentence* s = find(kHttp, xpupload_http_status(code));
    return s != nullptr ? *s : kOtherHttp;
  }
  // Reached by a code that is neither listed in kLibrary nor in one of the two ranges. Such
  // numbers are not the library's own, so the sentence names both possible sources.
  return kOther;
}

}  // namespace

// Any nonzero english selects English and 0 selects Chinese. The result is never null, even for an
// unknown code, and the caller does not free it. Only constant tables are read, so the call needs
// no xpupload_init and may run on several threads at once. The task details use it for their cause
// text.
extern "C" const char* xpupload_strerror(int32_t code, int32_t english) {
  const Sentence& s = sentenceFor(code);
  return english != 0 ? s.english : s.chinese;
}
