// The xpupload tool's own words follow the locale: with a Chinese one every line it writes
// (help, usage errors, progress, results, summary, failures) is Chinese. The help of one
// command is that command's, and the help reads word for word as it did, in columns.
#include <cerrno>
#include <cstring>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using cli::has;

// An English word left in a line once the names that stay as they are in every language are
// taken out: paths and addresses, options, upper-case names (CA, TLS, PEM, codes), key names
// (Ctrl-C), the program's and commands' names, hex digests, and the system's own text for a
// missing file.
// (Scanned by hand: std::regex draws a false -Wmaybe-uninitialized from g++ 12 under ASan.)
std::string englishWord(const std::string& line) {
  // Matched whole and case for case, so "Error" or "errors" would still be reported although
  // "error" is kept. A new name that stays untranslated in the Chinese output must be added here
  // if it has three or more letters, all of them letters and at least one in lower case.
  static const std::set<std::string> kept = {
      "xpupload", "sha", "put", "libcurl", "OpenSSL", "KiB", "MiB", "GiB", "startCalcSHA",
      "stderr", "stdout", "none", "error", "info", "dev", "en", "zh", "https", "Ctrl"};
  std::string rest = line;
  // Copied into a string because a later strerror call may reuse its buffer. The text is taken
  // from the running system rather than written out here, since its wording belongs to the
  // platform.
  const std::string system = std::strerror(ENOENT);
  // Removes each occurrence before the scan, since its ordinary English words would otherwise be
  // reported. Every pass shortens the line, so the loop ends as long as the system's text is not
  // empty.
  for (size_t at; (at = rest.find(system)) != std::string::npos;) rest.erase(at, system.size());
  // The cast matters: isalnum on a negative char is undefined, and the bytes of Chinese text are
  // negative where char is signed. In the C locale those bytes are not alphanumeric, so Chinese
  // characters separate words just as spaces do.
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    // True at the start of the line or after a non-word character. It tells the dash of "--jobs"
    // from the one inside "block-state", where both halves are still checked as words.
    const bool starts = i == 0 || !isWordChar(rest[i - 1]);
    if (c == '/' || (c == '-' && starts)) {
      // A path, an address's path part or an option: up to the next space or bracket.
      while (i < rest.size() && rest[i] != ' ' && static_cast<unsigned char>(rest[i]) < 0x80 &&
             rest[i] != ')' && rest[i] != ']' && rest[i] != '|') {
        // Stopping at a byte of 0x80 or above keeps Chinese text that follows a path without a
        // space from hiding an English word after it. The first character is a slash or a dash and
        // passes every condition, so the scan moves on at least one byte.
        ++i;
      }
      continue;
    }
    if (!isWordChar(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rest.size() && isWordChar(rest[end])) ++end;
    const std::string word = rest.substr(i, end - i);
    // Moved past the word before it is judged, so the outer loop advances whether or not the word
    // counts.
    i = end;
    // A SHA-1 digest has 40 hex digits. Most digests contain decimal digits and already fail the
    // letters test; the hex flag covers one that happens to consist of a to f alone.
    bool lower = false, letters = true, hex = word.size() == 40;
    for (char w : word) {
      lower = lower || std::islower(static_cast<unsigned char>(w));
      letters = letters && std::isalpha(static_cast<unsigned char>(w));
      hex = hex && std::isxdigit(static_cast<unsigned char>(w));
    }
    // Words of one or two letters pass, as do words with a digit or an underscore (XPUPLOAD_FILE)
    // and words without a lower-case letter (TLS). "Usage" is returned, since one lower-case
    // letter is enough. Only the first offender is reported.
    if (word.size() >= 3 && letters && lower && !hex && kept.count(word) == 0) return word;
  }
  // Empty means that no English word was found, which is what the tests compare with.
  return std::string();
}

TEST(CliLanguage, WithAChineseLocaleNoLineOfTheToolIsEnglish) {
  TempDir dir;
  // One byte more than 512 KiB (512 * 1024 = 524288), so the file spans two blocks and the second
  // holds a single byte.
  const std::string good = dir.writeFileOfSize("good.bin", 524289);
  const std::string empty = dir.writeFileOfSize("empty.bin", 0);
  // Each entry is one command line, and together they cover help, version, bad option values,
  // option conflicts, transfer failures and ordinary runs. Port 1 on the loopback address normally
  // has no listener, so those uploads fail without needing an outside network. A new kind of
  // message needs an entry here to be checked.
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"put", "--help"},
      {"sha", "--help"},
      {"--version"},
      {"put", "--jobs", "0", good},
      {"put", "--server", "127.0.0.1:1", good},
      {"put", "--plain-wrong-option", good},
      {"put", good, empty},
      {"put", "--server", "127.0.0.1:1", "--key", "k", good},
      {"put", "--key", "k", "--key-command", "echo k", good},
      {"put", "--key-command", "", good},
      // The key command's own words stay as they came: here they are Chinese too.
      {"put", "--server", "127.0.0.1:1", "--key-command", "echo 没有密钥 >&2; exit 3", good},
      {"put", "--log-file", dir.filePath("missing-folder/x.log"), good},
      {"sha", dir.filePath("missing.bin")},
      {"sha", good},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string name;
    for (const std::string& a : args) name += a + " ";
    // Names the command line in each failure below; otherwise the runs of this loop could not be
    // told apart.
    SCOPED_TRACE(name);
    ChildProcess::Options o;
    o.environment = {"LANG=zh_CN.UTF-8"};
    const cli::Run r = cli::run(args, o);
    // The exit code is not checked, because the list mixes commands that succeed with commands
    // that fail. EXPECT rather than ASSERT lets the remaining command lines run after a failure.
    EXPECT_FALSE(r.timedOut) << r.describe();
    // A run that printed nothing would leave no lines to scan and so pass unnoticed; at least one
    // stream must have text.
    EXPECT_FALSE(r.out.empty() && r.err.empty()) << r.describe();
    // Both streams are scanned, whichever one a message goes to. Each line is judged alone, so the
    // order between the streams does not matter.
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);) {
      // Comparing the word itself, not just a flag, puts the offending word in the failure
      // message, with its whole line beside it.
      EXPECT_EQ(englishWord(line), "") << line;
    }
  }
  // The check itself catches the English texts.
  EXPECT_NE(englishWord("summary: 1 file(s), 1 uploaded, 0 failed"), "");
  // With an absolute path free of spaces, the scan skips the path together with its colon, FAILED
  // passes as upper case, and "empty" is the word returned. This shows that a path at the front
  // does not hide the English after it.
  EXPECT_NE(englishWord(good + ": FAILED: empty file: the service takes no empty files"), "");
}

TEST(CliLanguage, EachCommandsHelpIsItsOwn) {
  struct Case {
    std::vector<std::string> args;
    // Whether the help must contain the usage section of that command. False means it must be
    // absent, not that it goes unchecked.
    bool sha, put;
  };
  // The case with -r shows that an option ahead of --help does not keep the command's help from
  // being printed.
  const Case cases[] = {
      {{"--help"}, true, true},
      {{"put", "--help"}, false, true},
      {{"put", "-r", "--help"}, false, true},
      {{"sha", "--help"}, true, false},
  };
  for (const Case& c : cases) {
    // The first case has a single argument, so the second is read only when it exists.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const cli::Run r = cli::run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // Comparing two bools checks presence and absence in one line. The bracketed part is needed:
    // the closing lines of the full help also mention "xpupload sha", followed by --help. These
    // texts are the English ones, so a run without a locale set here must answer in English.
    EXPECT_EQ(has(r.out, "  xpupload sha [--background]"), c.sha) << r.out;
    EXPECT_EQ(has(r.out, "  xpupload put [options]"), c.put) << r.out;
    EXPECT_EQ(has(r.out, "-q, --quiet"), c.put) << r.out;
    // The log options belong to both commands, so every case expects them.
    EXPECT_TRUE(has(r.out, "--log-level")) << r.out;
  }
}


// The help as users read it, word for word in both languages, and each command's help made
// of the same pieces: the whole tool's has both commands and the help and version line.
TEST(CliLanguage, TheHelpInEachLanguageWordForWord) {
  // The members stand in the order in which the help prints them, and the table below fills them
  // by position, so reordering them means reordering both languages.
  struct Pieces {
    const char* head;
    const char* sha;
    const char* put;
    const char* common;  // the hash cache and the log options
    // Part of the whole tool's help only; the help of a single command leaves it out.
    const char* helpAndVersion;
    const char* exit;
  };
  struct Language {
    const char* locale;
    Pieces pieces;
  };
  // Adjacent literals join into one piece, and only a comma ends it. A comma lost between pieces
  // would merge two of them, shift the rest and leave the last pointer null, which must not be
  // added to a std::string. Any change to the help's wording has to be repeated here in both
  // languages.
  const Language languages[] = {
    {"LANG=C",
     {
      "usage:\n",
      "  xpupload sha [--background] [log options] FILE...\n"
      "      Prints each file's SHA-1 block state list in hex, one line per 512 KiB block\n"
      "      (the whole-file digest last). --background hashes through startCalcSHA with a\n"
      "      progress bar on stderr.\n",
      "  xpupload put [options] FILE|DIR...\n"
      "      Hashes and uploads each file. Without --server it starts the reference server\n"
      "      on 127.0.0.1 with a fresh CA, derives the upload key, and checks afterwards that\n"
      "      the server's copy has the source's SHA-1.\n"
      "    -r, --recursive        upload the regular files under each DIR\n"
      "    --follow               with -r, follow symbolic links (skipped otherwise)\n"
      "    --jobs N               files in flight at once, 1..64 (default 3)\n"
      "    --include GLOB         with -r, take the files that GLOB matches (repeatable)\n"
      "    --exclude GLOB         with -r, leave out the files that GLOB matches (repeatable);\n"
      "                           GLOB is matched against the path below DIR, the first\n"
      "                           matching rule decides, a GLOB without '/' matches a file's\n"
      "                           or a folder's name at any depth, '*' stays within a folder\n"
      "                           and '**' crosses folders; --include alone takes only what\n"
      "                           it matches\n"
      "    --dry-run              list what would be uploaded and why others would not;\n"
      "                           hashes and sends nothing\n"
      "    --server HOST[:PORT]   upload server (then --key or --key-command is needed)\n"
      "    --report-host HOST[:PORT]  statistics endpoint (default: the embedded server;\n"
      "                           with --server, none: no statistics are sent)\n"
      "    --ca PEM               trusted CA file for TLS verification\n"
      "    --proxy HOST:PORT      HTTP proxy\n"
      "    --proxy-user USER      proxy user; password from XPUPLOAD_PROXY_PASSWORD or a prompt\n"
      "    --uin N                user number (default 10001)\n"
      "    --key KEY              upload key\n"
      "    --key-command CMD      run CMD through the shell for each file's key (its first\n"
      "                           output line); the file is in XPUPLOAD_FILE, XPUPLOAD_SHA1,\n"
      "                           XPUPLOAD_SIZE and XPUPLOAD_UIN\n"
      "    --test-env             use the test upload path\n"
      "    --json                 one JSON object per event on stdout\n"
      "    -q, --quiet            print only failures and the summary\n"
      "    --stall-timeout SECONDS  stop a transfer that shows no event for so long (120)\n"
      "    --limit-rate RATE      cap the upload rate of all files together, in bytes per\n"
      "                           second with an optional K, M or G (1024s); 0: no cap\n"
      "    --retries N            try a file again up to N times after a failure a later\n"
      "                           try can pass: network, busy server, stall (3); each try\n"
      "                           resumes where the server stands\n"
      "    --retry-wait-ms MS     wait before the second try; later waits double, up to\n"
      "                           60 s, plus up to a quarter at random (5000)\n"
      "    --embedded-delay-ms MS  the embedded server delays each answer (to watch progress)\n",
      "  hash cache (both commands):\n"
      "    --no-cache             hash every file anew; otherwise a file of 4 MiB or more\n"
      "                           unchanged since it was hashed (same device, inode, size and\n"
      "                           modification time) takes its block states from the cache\n"
      "                           folder ($XDG_CACHE_HOME/xpupload, ~/.cache/xpupload;\n"
      "                           %LOCALAPPDATA%\\xpupload on Windows)\n"
      "  log options (both commands):\n"
      "    --log-level none|error|info|dev  library log lines on stderr (default none)\n"
      "    --log-file FILE        every library log line, all levels, with time and thread\n"
      "    --lang en|zh           language of messages (default: from the locale);\n"
      "                           --english is --lang en\n",
      "  xpupload --help | --version\n"
      "  xpupload sha --help | xpupload put --help   the options of one command\n",
      "Exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors,\n"
      "130 when interrupted (Ctrl-C), 143 on SIGTERM, 129 on SIGHUP.\n"
     }},
    {"LANG=zh_CN.UTF-8",
     {
      "用法：\n",
      "  xpupload sha [--background] [日志选项] 文件...\n"
      "      以十六进制打印每个文件的 SHA-1 块状态列表，每 512 KiB 块一行（最后一行是整个\n"
      "      文件的摘要）。--background 通过 startCalcSHA 在后台计算，并在 stderr 上显示进度条。\n",
      "  xpupload put [选项] 文件|文件夹...\n"
      "      计算每个文件的哈希并上传。不带 --server 时，在 127.0.0.1 上启动参考服务器（新的\n"
      "      CA），自行生成上传密钥，并在上传后检查服务器副本的 SHA-1 与源文件相同。\n"
      "    -r, --recursive        上传每个文件夹下的普通文件\n"
      "    --follow               与 -r 一起用时跟随符号链接（否则跳过）\n"
      "    --jobs N               同时上传的文件数，1..64（默认 3）\n"
      "    --include 模式         与 -r 一起用：上传模式匹配的文件（可重复）\n"
      "    --exclude 模式         与 -r 一起用：不上传模式匹配的文件（可重复）；\n"
      "                           模式与文件夹下的相对路径匹配，第一条匹配的规则决定，\n"
      "                           不含“/”的模式匹配任何层级的文件名或文件夹名，“*”不跨\n"
      "                           文件夹，“**”跨文件夹；只有 --include 时只上传它匹配的文件\n"
      "    --dry-run              列出将上传的文件和其他文件不上传的原因；\n"
      "                           不计算哈希，也不发送数据\n"
      "    --server 主机[:端口]   上传服务器（此时需要 --key 或 --key-command）\n"
      "    --report-host 主机[:端口]  统计数据的接收端（默认：内嵌服务器；\n"
      "                           用 --server 时没有：不发送统计数据）\n"
      "    --ca PEM               TLS 验证所信任的 CA 文件\n"
      "    --proxy 主机:端口      HTTP 代理\n"
      "    --proxy-user 用户      代理用户；密码来自 XPUPLOAD_PROXY_PASSWORD 或提示输入\n"
      "    --uin N                用户号（默认 10001）\n"
      "    --key 密钥             上传密钥\n"
      "    --key-command 命令     为每个文件经 /bin/sh 运行命令，其输出的第一行即该文件的\n"
      "                           密钥；文件的信息在 XPUPLOAD_FILE、XPUPLOAD_SHA1、\n"
      "                           XPUPLOAD_SIZE 和 XPUPLOAD_UIN 中\n"
      "    --test-env             使用测试上传路径\n"
      "    --json                 每个事件在 stdout 上输出一个 JSON 对象\n"
      "    -q, --quiet            只打印失败和汇总\n"
      "    --stall-timeout 秒数   传输这么久没有进展就停止（120）\n"
      "    --limit-rate 速率      限制所有文件合计的上传速率，单位为字节每秒，可带 K、M 或 G\n"
      "                           （1024 进制）；0：不限\n"
      "    --retries N            失败若可能在下次成功（网络、服务器繁忙、停滞），最多再试 N 次\n"
      "                           （3）；每次都从服务器已有的进度继续\n"
      "    --retry-wait-ms 毫秒   第二次尝试前的等待；之后每次加倍，最多 60 秒，\n"
      "                           另加至多四分之一的随机时间（5000）\n"
      "    --embedded-delay-ms 毫秒  内嵌服务器推迟每个回应（便于观察进度）\n",
      "  哈希缓存（两个命令都适用）：\n"
      "    --no-cache             每个文件都重新计算哈希；否则 4 MiB 及以上、自上次计算后\n"
      "                           未变（设备、索引节点、大小和修改时间都相同）的文件从缓存\n"
      "                           文件夹取块状态（$XDG_CACHE_HOME/xpupload、\n"
      "                           ~/.cache/xpupload；视窗系统上为 %LOCALAPPDATA%\\xpupload）\n"
      "  日志选项（两个命令都适用）：\n"
      "    --log-level none|error|info|dev  在 stderr 上显示库的日志行（默认 none）\n"
      "    --log-file 文件        库的每一行日志，所有级别，带时间和线程\n"
      "    --lang en|zh           消息的语言（默认：取自区域设置）；\n"
      "                           --english 等于 --lang en\n",
      "  xpupload --help | --version\n"
      "  xpupload sha --help | xpupload put --help   一个命令的选项\n",
      "退出状态：全部文件成功为 0，有文件失败为 1，用法错误为 2，被中断（Ctrl-C）为 130，\n"
      "收到 SIGTERM 为 143，收到 SIGHUP 为 129。\n"
     }},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.locale);
    const Pieces& p = l.pieces;
    // Starts from a std::string because two plain char pointers cannot be added.
    const std::string whole = std::string(p.head) + p.sha + p.put + p.common +
                              p.helpAndVersion + p.exit;
    struct Case {
      std::vector<std::string> args;
      std::string help;
    };
    // Also covers the other spellings: "help" must give the same text as --help, and -h must work
    // after a command.
    const Case cases[] = {
        {{"--help"}, whole},
        {{"help"}, whole},
        {{"put", "--help"}, std::string(p.head) + p.put + p.common + p.exit},
        {{"sha", "-h"}, std::string(p.head) + p.sha + p.common + p.exit},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0]);
      ChildProcess::Options o;
      o.environment = {l.locale};
      const cli::Run r = cli::run(c.args, o);
      EXPECT_EQ(r.exitCode, 0) << r.describe();
      // Compares bytes, so spacing, line ends and the UTF-8 form of the Chinese text all count.
      EXPECT_EQ(r.out, c.help);
      // Help that was asked for is a result, not an error, so stderr must stay empty.
      EXPECT_EQ(r.err, "");
    }
  }
}

// Columns as a terminal shows them: a CJK or full-width character takes two.
size_t displayWidth(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them counts each character once,
    // at its lead byte.
    if ((c & 0xc0) == 0x80) continue;
    // Lead bytes 0xE3 to 0xE9 cover U+3000 to U+9FFF, which holds CJK punctuation and the common
    // ideographs. 0xEF followed by 0xBC or 0xBD is U+FF00 to U+FF7F, where the full-width colon
    // and brackets are. Curly quotes start with 0xE2 and count as one column.
    const bool wide = (c >= 0xe3 && c <= 0xe9) ||
                      (c == 0xef && i + 1 < text.size() &&
                       (static_cast<unsigned char>(text[i + 1]) == 0xbc ||
                        static_cast<unsigned char>(text[i + 1]) == 0xbd));
    // For example, "--include 模式" is 16 bytes long but 14 columns wide: ten for the ASCII part and
    // two for each ideograph.
    width += wide ? 2 : 1;
  }
  return width;
}

// In both languages every option's text starts in one column (or two spaces after a longer
// name) and its further lines start in that column too, so a table of options stays a table.
TEST(CliLanguage, TheHelpsOptionTextsLineUpInBothLanguages) {
  // Counted from zero. "    -r, --recursive" takes 19 columns and eight spaces follow, so its text
  // starts at column 27.
  constexpr size_t kTextColumn = 27;
  for (const char* locale : {"LANG=C", "LANG=zh_CN.UTF-8"}) {
    SCOPED_TRACE(locale);
    ChildProcess::Options o;
    o.environment = {locale};
    const cli::Run r = cli::run({"--help"}, o);
    // Stops the test here, since checking the columns of a failed run's output would only add
    // noise.
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::istringstream lines(r.out);
    int options = 0;
    // Set while the lines being read can still belong to an option, so that the indented
    // description under a command's usage line is not held to the option column.
    bool inOption = false;
    for (std::string line; std::getline(lines, line);) {
      SCOPED_TRACE(line);
      // Searching backwards from position 0 can match only there, which makes this a starts-with
      // test. Exactly four spaces before the dash mark an option's first line.
      if (line.rfind("    -", 0) == 0) {
        ++options;
        inOption = true;
        // The search starts after the four-space indent, which would itself match. Names contain
        // single spaces only, as in "-r, --recursive", so the first double space ends the name.
        const size_t gap = line.find("  ", 4);
        ASSERT_NE(gap, std::string::npos);
        const size_t text = line.find_first_not_of(' ', gap);
        // Includes the indent, so it can be compared directly with the text column.
        const size_t name = displayWidth(line.substr(0, gap));
        // Measured in columns, not bytes, because Chinese argument names differ in the two. "
        // --stall-timeout SECONDS" is 27 wide, so its text must start at 29; "    --server
        // HOST[:PORT]" is 24 wide, and 26 is still below 27, so its text starts at 27.
        EXPECT_EQ(displayWidth(line.substr(0, text)),
                  name + 2 > kTextColumn ? name + 2 : kTextColumn);
      } else if (inOption && line.rfind("     ", 0) == 0) {
        // A byte offset is enough here: only spaces come before the text, and each is one byte and
        // one column.
        EXPECT_EQ(line.find_first_not_of(' '), kTextColumn);
      } else {
        // A heading with a smaller indent, such as the one for the log options, ends the table
        // until the next option line.
        inOption = false;
      }
    }
    // 22 options of put and 4 shared ones. The count also proves that the loop recognised the
    // option lines at all, since a changed indent would otherwise skip every check. Adding or
    // removing an option means changing this number.
    EXPECT_EQ(options, 26);
  }
}

}  // namespace
