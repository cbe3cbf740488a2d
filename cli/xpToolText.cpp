/*
 * Holds the tool's messages in English and Chinese and fills in their arguments. A caller names a
 * message by its id; say() reads the current language and hands over to sayIn(), which fetches the
 * template through raw() and replaces each numbered placeholder with the matching argument. The id
 * doubles as the index into the table, so the table must have one row per id in enum order, and
 * the build stops when it does not. The language flag is the only thing here that changes at run
 * time, and it should be set before the first message is built if all output is to be in one
 * language.
 */
#include "xpToolText.h"

#include <atomic>
#include <iterator>
#include <vector>

namespace {

// One message in both languages. The two texts share one argument list, so a placeholder number
// must mean the same thing in each, but their order is free: the English retry text reads "retry
// {1} of {2} in {3}", while the Chinese one starts with {3}. A number left out of one text drops
// that argument in that language without an error. Spaces, commas and line breaks at the ends of a
// text are part of it, as nothing here adds or trims them.
struct Row {
  // Not used to find a row at run time. It is there so that the compile-time check can compare
  // each row with its position, which also shows a reader which message a row belongs to.
  xpText id;
  const char* english;
  const char* chinese;
};

// One row per id, in the order of the enum.
constexpr Row kRows[] = {
    {xpText::usageHint, "(xpupload --help shows the usage)", "（xpupload --help 显示用法）"},
    {xpText::usageHintCommand, "(xpupload {1} --help shows the usage)",
     "（xpupload {1} --help 显示用法）"},
    {xpText::usageCommands, "usage:\n", "用法：\n"},
    {xpText::usageSha,
     "  xpupload sha [--background] [log options] FILE...\n"
     "      Prints each file's SHA-1 block state list in hex, one line per 512 KiB block\n"
     "      (the whole-file digest last). --background hashes through startCalcSHA with a\n"
     "      progress bar on stderr.\n",
     "  xpupload sha [--background] [日志选项] 文件...\n"
     "      以十六进制打印每个文件的 SHA-1 块状态列表，每 512 KiB 块一行（最后一行是整个\n"
     "      文件的摘要）。--background 通过 startCalcSHA 在后台计算，并在 stderr 上显示进度条。\n"},
    {xpText::usagePutWithEmbeddedServer,
     "  xpupload put [options] FILE|DIR...\n"
     "      Hashes and uploads each file. Without --server it starts the reference server\n"
     "      on 127.0.0.1 with a fresh CA, derives the upload key, and checks afterwards that\n"
     "      the server's copy has the source's SHA-1.\n",
     "  xpupload put [选项] 文件|文件夹...\n"
     "      计算每个文件的哈希并上传。不带 --server 时，在 127.0.0.1 上启动参考服务器（新的\n"
     "      CA），自行生成上传密钥，并在上传后检查服务器副本的 SHA-1 与源文件相同。\n"},
    {xpText::usagePutWithoutEmbeddedServer,
     "  xpupload put --server HOST[:PORT] --key KEY [options] FILE|DIR...\n"
     "      Hashes and uploads each file to the server. This build has no embedded reference\n"
     "      server: --server and --key are required.\n",
     "  xpupload put --server 主机[:端口] --key 密钥 [选项] 文件|文件夹...\n"
     "      计算每个文件的哈希并上传到服务器。此版本不含内嵌的参考服务器：必须给出 --server\n"
     "      和 --key。\n"},
    {xpText::usageLogHeading, "  log options (both commands):\n", "  日志选项（两个命令都适用）：\n"},
    {xpText::usageExitStatus,
     "Exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors,\n"
     "130 when interrupted (Ctrl-C), 143 on SIGTERM, 129 on SIGHUP.\n",
     "退出状态：全部文件成功为 0，有文件失败为 1，用法错误为 2，被中断（Ctrl-C）为 130，\n"
     "收到 SIGTERM 为 143，收到 SIGHUP 为 129。\n"},
    {xpText::usageHelpAndVersion,
     "  xpupload --help | --version\n"
     "  xpupload sha --help | xpupload put --help   the options of one command\n",
     "  xpupload --help | --version\n"
     "  xpupload sha --help | xpupload put --help   一个命令的选项\n"},
    {xpText::versionComponents, "library {1}, libcurl {2}, TLS {3}",
     "库 {1}，libcurl {2}，TLS {3}"},
    {xpText::optMissingCommand, "missing command", "缺少命令"},
    {xpText::optUnknownCommand, "unknown command '{1}'", "未知命令“{1}”"},
    {xpText::optNeedsValue, "option {1} needs a value", "选项 {1} 需要一个值"},
    {xpText::optBadValue, "{1} {2}, got '{3}'", "{1} {2}，收到“{3}”"},
    {xpText::optUnknownForSha, "unknown option '{1}' for sha", "sha 没有选项“{1}”"},
    {xpText::optUnknown, "unknown option '{1}'", "未知选项“{1}”"},
    {xpText::optNoFile, "no FILE given", "没有给出文件"},
    {xpText::optServerNeedsKey, "--server needs --key (the upload key comes from the service)",
     "--server 需要 --key（上传密钥来自服务方）"},
    {xpText::optServerNeedsKeyOrCommand,
     "--server needs --key or --key-command (the upload key comes from the service)",
     "--server 需要 --key 或 --key-command（上传密钥来自服务方）"},
    {xpText::optKeyAndKeyCommand, "--key and --key-command exclude each other",
     "--key 和 --key-command 不能同时使用"},
    {xpText::optKeyCommandUnavailable, "--key-command is not available on this system; give --key",
     "此系统上不能用 --key-command；请给出 --key"},
    {xpText::optDelayNeedsEmbedded,
     "--embedded-delay-ms applies only to the embedded server (no --server)",
     "--embedded-delay-ms 只适用于内嵌服务器（不带 --server）"},
    {xpText::optProxyUserNeedsProxy, "--proxy-user needs --proxy", "--proxy-user 需要 --proxy"},
    {xpText::optFollowNeedsRecursive, "--follow applies to folders walked with -r",
     "--follow 只适用于用 -r 遍历的文件夹"},
    {xpText::proxyNoPassword,
     "no XPUPLOAD_PROXY_PASSWORD and no terminal to ask; using an empty proxy password",
     "没有 XPUPLOAD_PROXY_PASSWORD，也没有可以询问的终端；使用空的代理密码"},
    {xpText::proxyPrompt, "Proxy password for {1}: ", "代理用户 {1} 的密码："},
    {xpText::noEmbeddedServer,
     "this build has no embedded reference server; give --server HOST[:PORT] and --key KEY "
     "(and --ca PEM for a private CA)",
     "此版本不含内嵌的参考服务器；请给出 --server 主机[:端口] 和 --key 密钥（私有 CA 还需要 "
     "--ca PEM）"},
    {xpText::cannotStartServer, "cannot start the reference server: {1}", "无法启动参考服务器：{1}"},
    {xpText::serverStarted, "reference server on https://{1} (CA {2})",
     "参考服务器位于 https://{1}（CA {2}）"},
    {xpText::cannotReservePort, "cannot reserve a local port to keep statistics from being sent",
     "无法保留本地端口来阻止发送统计数据"},
    {xpText::cannotWriteLog, "cannot write the log file {1}: {2}", "无法写入日志文件 {1}：{2}"},
    {xpText::logFifoWithoutReader, "it is a FIFO that no program reads",
     "它是一个没有程序在读的 FIFO"},
    {xpText::logReaderTooSlow, "its reader does not keep up", "读它的程序跟不上"},
    {xpText::logLinesLost, "warning: cannot write the log file {1}: {2}; log lines are being lost",
     "警告：无法写入日志文件 {1}：{2}；日志行正在丢失"},
    {xpText::cannotCreateScratch, "cannot create a temporary folder {1}: {2}",
     "无法创建临时文件夹 {1}：{2}"},
    {xpText::noScratchSupport, "no temporary folder support on this system",
     "此系统上不能创建临时文件夹"},
    {xpText::listIsFolder, "is a folder: pass -r to upload the files in it",
     "是文件夹：要上传其中的文件请加 -r"},
    {xpText::listCannotOpen, "cannot open: {1}", "无法打开：{1}"},
    {xpText::listNotRegular, "not a regular file (a FIFO, device or socket)",
     "不是普通文件（FIFO、设备或套接字）"},
    {xpText::listCannotReadFolder, "cannot read the folder: {1}", "无法读取文件夹：{1}"},
    {xpText::usageCacheHeading, "  hash cache (both commands):\n", "  哈希缓存（两个命令都适用）：\n"},
    {xpText::optFilterNeedsRecursive, "{1} applies to folders walked with -r",
     "{1} 只适用于用 -r 遍历的文件夹"},
    {xpText::warnSkippedEmpty,
     "warning: {1}: skipped: empty file (the service takes no empty files)",
     "警告：{1}：已跳过：空文件（服务不接受空文件）"},
    {xpText::summarySkippedEmpty, ", {1} empty file(s) skipped", "，跳过 {1} 个空文件"},
    {xpText::summaryExcluded, ", {1} left out by --include/--exclude",
     "，{1} 个被 --include/--exclude 排除"},
    {xpText::skipLink, "a symbolic link (--follow takes it)", "符号链接（加 --follow 才会上传）"},
    {xpText::skipExcludedBy, "left out by {1} '{2}'", "被 {1}“{2}”排除"},
    {xpText::skipNoInclude, "matches no --include", "不匹配任何 --include"},
    {xpText::dryUpload, "would upload: {1} ({2})", "将上传：{1}（{2}）"},
    {xpText::drySkip, "would skip: {1}: {2}", "将跳过：{1}：{2}"},
    {xpText::dryFail, "would fail: {1}: {2}", "将失败：{1}：{2}"},
    {xpText::drySummary,
     "dry run: {1} file(s) would be uploaded ({2}), {3} skipped, {4} would fail; nothing was "
     "hashed or sent",
     "试运行：将上传 {1} 个文件（{2}），跳过 {3} 个，{4} 个将失败；没有计算哈希，也没有发送数据"},
    {xpText::cacheHit, "hash cache: the block states of {1} come from {2}",
     "哈希缓存：{1} 的块状态取自 {2}"},
    {xpText::cacheIgnored, "hash cache: ignoring {1}: {2}", "哈希缓存：忽略 {1}：{2}"},
    {xpText::cacheForeign, "not a hash cache file of this tool", "不是本工具的哈希缓存文件"},
    {xpText::cacheDamaged, "damaged ({1})", "已损坏（{1}）"},
    {xpText::cacheCannotWrite, "hash cache: cannot write {1}: {2}", "哈希缓存：无法写入 {1}：{2}"},
    {xpText::cacheForgotten, "hash cache: removed {1}: an upload from it failed",
     "哈希缓存：已删除 {1}：用它上传失败了"},
    {xpText::progressPlain, "progress: {1}", "进度：{1}"},
    {xpText::progressAll, "all: {1}", "全部：{1}"},
    {xpText::progressFiles, "{1}/{2} files {3}", "{1}/{2} 个文件 {3}"},
    {xpText::progressMoreInFlight, "({1} more in flight)", "（另有 {1} 个进行中）"},
    {xpText::progressHashing, "hashing", "计算哈希"},
    {xpText::progressHashingPlain, "{1}: hashing {2}", "{1}：计算哈希 {2}"},
    {xpText::progressRetryWait, "retry {1} of {2} in {3}", "{3}后第 {1} 次重试（共 {2} 次）"},
    {xpText::figuresLeft, "ETA", "剩余"},
    {xpText::resultStopped, "{1}: stopped ({2})", "{1}：已停止（{2}）"},
    {xpText::resultFailed, "{1}: FAILED: {2}", "{1}：失败：{2}"},
    {xpText::resultUploaded, "{1}: uploaded {2} in {3} ({4})", "{1}：已上传 {2}，用时 {3}（{4}）"},
    {xpText::resultVerified, "{1}: verified: the server's stored copy has SHA-1 {2}, the source's",
     "{1}：已校验：服务器保存的副本的 SHA-1 为 {2}，与源文件相同"},
    {xpText::resultCode, "code {1}", "代码 {1}"},
    {xpText::resultCodeMessage, "code {1}: {2}", "代码 {1}：{2}"},
    {xpText::resultWithCode, "{1} ({2})", "{1}（{2}）"},
    {xpText::resultTries, " after {1} tries", "（共尝试 {1} 次）"},
    {xpText::retryWaiting,
     "{1}: try {2} failed: {3}; trying again in {4}, from where the server stands",
     "{1}：第 {2} 次尝试失败：{3}；{4}后从服务器已有的进度重试"},
    {xpText::networkChanged,
     "the network changed: connections reset, packets in flight are sent again",
     "网络已变化：连接已重置，传输中的数据包将重新发送"},
    {xpText::networkWaiting,
     "no network: this machine has no route to {1}; waiting for the network (no try is "
     "spent meanwhile)",
     "没有网络：本机没有到 {1} 的路由；正在等待网络（等待期间不计尝试次数）"},
    {xpText::networkBack, "the network is back: the uploads go on", "网络已恢复：继续上传"},
    {xpText::progressNetworkWait, "waiting for the network", "等待网络"},
    {xpText::summaryFailure, "  {1}: {2}", "  {1}：{2}"},
    {xpText::seconds, "{1} s", "{1} 秒"},
    {xpText::summaryHead, "summary: {1} file(s), {2} uploaded, {3} failed",
     "汇总：{1} 个文件，{2} 个已上传，{3} 个失败"},
    {xpText::summaryRetried, ", {1} uploaded after more than one try",
     "，{1} 个经多次尝试后上传"},
    {xpText::summaryNotStarted, ", {1} not started", "，{1} 个未开始"},
    {xpText::summaryLinksSkipped, ", {1} symbolic link(s) skipped (--follow)",
     "，跳过 {1} 个符号链接（--follow）"},
    {xpText::summaryInterrupted, " (interrupted)", "（已中断）"},
    {xpText::summaryTotals, "; {1} in {2} ({3})", "；{1}，用时 {2}（{3}）"},
    {xpText::summaryRateLimit, ", rate limit {1}", "，限速 {1}"},
    {xpText::msgInterruptedHashing, "interrupted while hashing", "计算哈希时被中断"},
    {xpText::msgInterrupted, "interrupted", "已中断"},
    {xpText::msgInterruptedWaitingToRetry, "interrupted while waiting to try again",
     "等待重试时被中断"},
    {xpText::msgStopped, "stopped", "已停止"},
    {xpText::msgCannotHash, "cannot hash the file", "无法计算文件的哈希"},
    {xpText::msgHashingStalled, "hashing made no progress for {1} s", "哈希计算 {1} 秒没有进展"},
    {xpText::msgStalled, "no progress for {1} s", "{1} 秒没有进展"},
    {xpText::msgNoStopConfirmation, " (no stop confirmation)", "（没有收到停止确认）"},
    {xpText::msgStoredCopy, "stored copy SHA-1 '{1}', source SHA-1 '{2}', block list digest '{3}'",
     "保存的副本 SHA-1“{1}”，源文件 SHA-1“{2}”，块列表摘要“{3}”"},
    {xpText::interruptedAgain, "interrupted again: leaving at once", "再次中断：立即退出"},
    {xpText::stopTooSlow, "the stop did not finish in time: leaving now",
     "停止没能及时完成：现在退出"},
    {xpText::msgNoKey, "no upload key", "没有上传密钥"},
    {xpText::shaCannotHash, "cannot hash {1}: {2}", "无法计算 {1} 的哈希：{2}"},
    {xpText::shaInterrupted, "interrupted while hashing {1}", "计算 {1} 的哈希时被中断"},
    {xpText::shaStalled, "hashing {1} stalled", "{1} 的哈希计算停滞"},
    {xpText::shaUnreadable, "the file could not be read", "无法读取文件"},
    {xpText::causeEmptyFile, "empty file: the service takes no empty files",
     "空文件：服务不接受空文件"},
    {xpText::causeSystemError, "system error {1}", "系统错误 {1}"},
    {xpText::causeNetworkFailure, "network failure (libcurl result {1})",
     "网络故障（libcurl 结果 {1}）"},
    {xpText::causeHttpStatus, "the server answered HTTP {1}", "服务器回应 HTTP {1}"},
    {xpText::causeCannotRead, "cannot read the file: {1}", "无法读取文件：{1}"},
    {xpText::causeReadShort,
     "the file could not be read in full (it may have changed during the upload)",
     "文件读取不完整（上传时文件可能被改动了）"},
    {xpText::causeChannelData, "the server sent channel data that cannot be used",
     "服务器给出的通道数据无法使用"},
    {xpText::causeChannelCheck, "the server's channel check failed", "服务器的通道校验失败"},
    {xpText::causeNoFileObject, "no file object could be made for the file",
     "无法为文件建立文件对象"},
    {xpText::causeCannotOpenOrRead, "cannot open or read the file: {1}", "无法打开或读取文件：{1}"},
    {xpText::causeServerRefused, "the server refused the upload: {1}", "服务器拒绝了上传：{1}"},
    {xpText::causeServerRefusedCode, "the server refused the upload (code {1})",
     "服务器拒绝了上传（代码 {1}）"},
    {xpText::causeStoredCopyDiffers, "the server's stored copy differs from the source",
     "服务器保存的副本与源文件不同"},
    {xpText::causeCertificateExpired,
     "the server's certificate is outside its validity period (expired or not yet valid): "
     "the server must renew it, or the computer's clock is wrong; --ca does not help",
     "服务器的证书不在有效期内（已过期或尚未生效）：服务器须更新证书，或本机时钟有误；"
     "--ca 无济于事"},
    {xpText::causeCertificateNameMismatch,
     "the server's certificate is not issued for the name {1}: connect by a name the "
     "certificate lists; --ca does not help",
     "服务器的证书不是为名字 {1} 签发的：请用证书所列的名字连接；--ca 无济于事"},
    {xpText::causeProxyRefusedCredentials,
     "the proxy refused the credentials (HTTP {1}): check --proxy-user and "
     "XPUPLOAD_PROXY_PASSWORD",
     "代理拒绝了登录信息（HTTP {1}）：请检查 --proxy-user 和 XPUPLOAD_PROXY_PASSWORD"},
    {xpText::causeProxyWantsCredentials,
     "the proxy asks for credentials (HTTP {1}): pass --proxy-user and set "
     "XPUPLOAD_PROXY_PASSWORD",
     "代理要求登录（HTTP {1}）：请给出 --proxy-user 并设置 XPUPLOAD_PROXY_PASSWORD"},
    {xpText::causeFileChanged, "the file changed during the upload: {1}",
     "上传期间文件被改动了：{1}"},
    {xpText::changeDeleted, "it was deleted", "文件已被删除"},
    {xpText::changeReplaced, "it was replaced by another file", "文件被另一个文件替换了"},
    {xpText::changeSize, "its size changed from {1} to {2} bytes", "大小从 {1} 字节变为 {2} 字节"},
    {xpText::changeModified, "it was modified", "文件内容被修改了"},
    {xpText::keyCannotRun, "cannot run the key command: {1}", "无法运行密钥命令：{1}"},
    {xpText::keyInterrupted, "the key command was interrupted", "密钥命令被中断"},
    {xpText::keyTimedOut, "the key command did not finish within {1} s",
     "密钥命令没有在 {1} 秒内结束"},
    {xpText::keyFailedStatus, "the key command failed (exit status {1})",
     "密钥命令失败（退出状态 {1}）"},
    {xpText::keyKilled, "the key command was killed by signal {1}", "密钥命令被信号 {1} 终止"},
    {xpText::keyPrintedNone, "the key command printed no key", "密钥命令没有输出密钥"},
    {xpText::keyStoppedForTerminal,
     "the key command stopped to wait for the terminal ({1}): it runs in the background "
     "without one, so give it what it asks for through its environment or a file",
     "密钥命令停下来等待终端（{1}）：它在后台运行、没有终端，请经环境变量或文件给它所需的输入"},
    {xpText::keyOutputHeld,
     "the key command ended, but a program it started in the background still holds its "
     "output: redirect that program's output (>/dev/null)",
     "密钥命令已结束，但它在后台启动的程序仍占用其输出：请重定向该程序的输出（>/dev/null）"},
    {xpText::keyRunning, "running the key command", "正在运行密钥命令"},
    {xpText::keyInterruptedFile, "interrupted while its key command ran", "运行密钥命令时被中断"},
    {xpText::keyWithStderr, "{1}: {2}", "{1}：{2}"},
    {xpText::keyUnavailable, "--key-command is not available on Windows",
     "Windows 上不能用 --key-command"},
};

// Runs in the compiler, through the static_assert below, and so costs nothing at run time. It
// relies on the ids being numbered from 0 without gaps. If the rows for ids 4 and 5 were swapped,
// the first four rows would match, the row at position 4 would hold id 5, and the result would be
// false.
constexpr bool rowsInIdOrder() {
  int i = 0;
  for (const Row& row : kRows) {
    // The counter moves on after the comparison, so the first row is compared with 0, the second
    // with 1 and so on.
    if (static_cast<int>(row.id) != i++) return false;
  }
  return true;
}
// This check and the next one are both needed. With ids 0, 1 and 2, a table holding only 0 and 1
// is in order but has two rows instead of three, which only the size reveals; a table holding 0,
// 2, 1 has the right size and fails only the order check. The count id must therefore stay last in
// the enum, and a new id needs its row at the same place in the table.
static_assert(std::size(kRows) == static_cast<size_t>(xpText::count), "a text id has no row");
static_assert(rowsInIdOrder(), "the rows must follow the order of xpText");

// Atomic so that one thread may set the language while others build messages, without a lock.
// Messages are in English until setChinese() is called with true.
std::atomic<bool> gChinese{false};

}  // namespace

// Affects messages built from now on; strings that say() has already returned are separate copies
// and keep their language. A message put together from several say() calls reads the flag once per
// call, so a switch between those calls can mix both languages, for instance in a failure line
// whose cause is worded first and then inserted into the outer text.
void xpToolText::setChinese(bool chinese) { gChinese.store(chinese); }

// A snapshot of the flag: another thread may change it right after the load, so code that needs
// one language for several texts should keep this value and pass it to sayIn() or raw() each time.
bool xpToolText::chinese() { return gChinese.load(); }

// Returns the template as it stands in the table, placeholders included, for text that needs no
// arguments or for a caller that fills it in itself. The pointer refers to a string literal: it
// stays valid for the whole run and must not be freed.
const char* xpToolText::raw(xpText id, bool chinese) {
  // A plain index with no search and no range check; the two static_asserts make it land on the
  // right row. The id must be a real message: xpText::count equals the number of rows and would
  // point one past the last.
  const Row& row = kRows[static_cast<int>(id)];
  return chinese ? row.chinese : row.english;
}

// Builds the message in a single pass over the template, copying ordinary bytes and swapping
// placeholders for arguments. "{1}/{2} files {3}" with "3", "12" and "45%" becomes "3/12 files
// 45%". The language is a parameter, so the result does not depend on the shared flag. Arguments
// are strings: callers format numbers, sizes and times before passing them in.
std::string xpToolText::sayIn(bool chinese, xpText id, std::initializer_list<std::string> args) {
  // Copied into a vector because an initializer_list has no subscript operator, and the
  // placeholders may ask for the arguments in any order or more than once.
  const std::vector<std::string> values(args);
  const std::string text = raw(id, chinese);
  std::string out;
  // The extra 32 bytes are a guess at the length of the arguments to save reallocations; longer
  // ones still fit, since the string grows as needed.
  out.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size(); ++i) {
    // A placeholder is exactly three bytes: an opening brace, one digit from 1 to 9 and a closing
    // brace. The length test comes first so that a brace near the end never leads to a read past
    // the text. "{0}" and "{10}" do not match and are copied as they are, so a message can use at
    // most nine arguments. Comparing single bytes also works in the Chinese texts, because no byte
    // of a multi-byte UTF-8 character has the value of an ASCII brace or digit.
    const bool placeholder = text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' &&
                             text[i + 1] <= '9' && text[i + 2] == '}';
    if (!placeholder) {
      out += text[i];
      continue;
    }
    // Placeholders count from 1 and the vector from 0, so "{1}" gives index 0 and "{9}" gives 8.
    const size_t index = static_cast<size_t>(text[i + 1] - '1');
    // A placeholder without an argument vanishes: "code {1}" with no arguments becomes "code "
    // with the trailing space. The value goes straight to the output and is not scanned again, so
    // a file named "{2}.jpg" passed as the first argument appears under that name and does not
    // pull in the second argument.
    if (index < values.size()) out += values[index];
    // Skips the digit and the closing brace, and the loop's own increment does the third step. For
    // a placeholder at offset 0 the scan goes on at offset 3; without this line the digit and
    // brace would be copied after the argument.
    i += 2;
  }
  return out;
}

// The usual entry point. The flag is loaded once per call and passed down, so a single message is
// entirely in one language even if setChinese() runs on another thread meanwhile. Messages without
// placeholders are asked for by id alone, as xpTextFormat::figures() does for its time label.
std::string xpToolText::say(xpText id, std::initializer_list<std::string> args) {
  return sayIn(chinese(), id, args);
}
