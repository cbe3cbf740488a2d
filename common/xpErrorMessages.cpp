/*
 * Turns numeric result codes into texts for the user. One list of rows feeds a Chinese and an
 * English map for getErrorMessage, while formatErrorMessage has its own map of bracketed Chinese
 * texts. Both give an empty text for 0 and a general one for a code they do not find. The maps are
 * built on first use and only read afterwards, so lookups need no lock.
 */
#include "common/xpErrorMessages.h"

#include <map>

#include "xpuploadErrors.h"

namespace {

struct MessageRow {
  int32_t code;
  const char* chinese;
  const char* english;
};

// A row added here reaches both languages. Codes must differ from row to row, because emplace in
// buildTable keeps the first row of a repeated code and drops the later one.
const MessageRow kMessageRows[] = {
    {XPUPLOAD_ERR_PROXY_UNRESOLVED, "无法解析代理", "Couldn't resolve proxy"},
    {XPUPLOAD_ERR_HOST_UNRESOLVED, "无法解析域名", "Couldn't resolve host"},
    {XPUPLOAD_ERR_CONNECT, "无法连接到服务器", "Failed to connect to host or proxy"},
    {XPUPLOAD_ERR_TIMEOUT, "操作超时", "Operation timeout"},
    {XPUPLOAD_ERR_TLS_HANDSHAKE, "建立安全连接失败", "A problem occurred somewhere in the SSL/TLS handshake"},
    {XPUPLOAD_ERR_RECEIVE, "接收数据失败", "Failure with receiving network data"},
    {XPUPLOAD_HTTP_STATUS_BASE + 306, "切换代理", "Switch Proxy"},
    {XPUPLOAD_HTTP_STATUS_BASE + 400, "请求失败", "Bad Request"},
    {XPUPLOAD_HTTP_STATUS_BASE + 403, "禁止访问", "Forbidden"},
    {XPUPLOAD_HTTP_STATUS_BASE + 404, "无法连接服务器", "Not Found"},
    {XPUPLOAD_HTTP_STATUS_BASE + 500, "服务器内部错误", "Internal Server Error"},
    {XPUPLOAD_ERR_READ_DATA, "读取上传数据失败", "read data failed"},
    {XPUPLOAD_ERR_NO_CHANNELS, "通道数据异常", "channel data error"},
    {XPUPLOAD_ERR_CHANNEL_DATA, "通道数据异常", "channel data error"},
    {XPUPLOAD_ERR_CHANNEL_CHECK, "通道校验出错", "channel check error"},
};

using MessageTable = std::map<int32_t, std::string>;

MessageTable buildTable(bool english) {
  MessageTable table;
  for (const MessageRow& row : kMessageRows) table.emplace(row.code, english ? row.english : row.chinese);
  return table;
}

// Built on first use and never destroyed: a library thread may still look a message up while
// the host exits (final callbacks may arrive after fini returns).
const MessageTable& chineseMessages() {
  static const MessageTable& table = *new MessageTable(buildTable(false));
  return table;
}

const MessageTable& englishMessages() {
  static const MessageTable& table = *new MessageTable(buildTable(true));
  return table;
}

const std::map<int32_t, std::string>& bracketedMessages() {
  // The number stands both as the key and inside the text, so the two have to be changed together.
  static const std::map<int32_t, std::string>& table = *new std::map<int32_t, std::string>{
      {10001, "(10001)等待失败"},         {10002, "(10002)传输超时"},
      {10003, "(10003)数据异常"},         {10004, "(10004)发送未完成"},
      {10005, "(10005)未获取返回数据"},   {10006, "(10006)读取上传数据失败"},
      {10007, "(10007)通道数据异常"},     {10008, "(10008)通道数据异常"},
      {10009, "(10009)通道校验出错"},     {10030, "(10030)后台返回数据为空"},
      {20007, "(20007)无法连接服务器"},   {20056, "(20056)接收数据失败"},
  };
  return table;
}

}  // namespace

// A const at namespace scope is private to its unit by default; the extern declaration in the
// included header is what lets other units link to it.
const char* const kOpenFileFailedMessage = "打开文件失败，请检查本地文件";

std::string getErrorMessage(int32_t code, bool english) {
  if (code == 0) return std::string();
  const MessageTable& table = english ? englishMessages() : chineseMessages();
  const auto it = table.find(code);
  if (it != table.end()) return it->second;
  return english ? "server is busy" : "服务繁忙";
}

std::string formatErrorMessage(int32_t code) {
  if (code == 0) return std::string();
  const auto& bracketed = bracketedMessages();
  const auto it = bracketed.find(code);
  if (it != bracketed.end()) return it->second;
  // Codes below 100, negative ones included, read as network trouble and the rest as business
  // errors: 28 gives "(28)网络错误,请检查网络" and 150 gives "(150)业务错误".
  return "(" + std::to_string(code) + ")" + (code >= 100 ? "业务错误" : "网络错误,请检查网络");
}
