#include "xpCliOptions.h"

#include "xpKeyCommand.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "xpToolText.h"

// The tool's own build defines it; the unit tests build the parser without the server.
#ifndef XPUPLOAD_CLI_EMBEDDED_SERVER
#define XPUPLOAD_CLI_EMBEDDED_SERVER 0
#endif

namespace {

using Command = xpCliOptions::Command;

// More files in flight than this only queue behind the library's three connections.
constexpr int64_t kMaxJobs = 64;
// Where an option's text starts on its help line (and its further lines).
constexpr size_t kHelpTextColumn = 27;

// The whole text must be a base-10 number: "12x", an empty string and a value beyond 64 bits all
// fail and leave *out alone. strtoll also takes leading spaces and a sign, so callers that need a
// range check it themselves.
bool toInt64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would look like a
  // failure.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

// A whole number from `low` to `high` into *out, which is left alone otherwise.
template <typename Number>
bool inRange(const std::string& text, int64_t low, int64_t high, Number* out) {
  int64_t n = 0;
  if (!toInt64(text, &n) || n < low || n > high) return false;
  *out = static_cast<Number>(n);
  return true;
}

// "2000", "500K", "1.5M", "1G": bytes per second, K being 1024 as for curl's --limit-rate.
// Only what the help shows: digits, an optional fraction, an optional K, M or G (no sign, no
// spaces, no hex or exponent, which strtod alone would take).
bool toRate(const std::string& text, uint64_t* out) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (digits() == 0) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  // For "1.5M" i stops at 3: the number is "1.5", the suffix "M", and the result 1.5 * 1048576 =
  // 1572864.
  const std::string number = text.substr(0, i);
  const std::string suffix = text.substr(i);
  double scale = 1;
  if (suffix == "k" || suffix == "K") {
    scale = 1024.0;
  } else if (suffix == "m" || suffix == "M") {
    scale = 1024.0 * 1024;
  } else if (suffix == "g" || suffix == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else if (!suffix.empty()) {
    return false;
  }
  const double bytes = std::strtod(number.c_str(), nullptr) * scale;
  // The upper bound keeps the cast to uint64_t in range. A rate between 0 and 1 is refused because
  // it would be cut to 0, which means no limit: "0.5" fails, "0.5K" gives 512, and a plain "0"
  // passes.
  if (bytes > 1e15 || (bytes > 0 && bytes < 1)) return false;
  *out = static_cast<uint64_t>(bytes);
  return true;
}

// HOST[:PORT], or HOST:PORT when the port is required, into *out.
bool toHostPort(const std::string& text, bool portRequired, std::string* out) {
  if (text.empty()) return false;
  const size_t colon = text.rfind(':');
  int64_t port = 0;
  const bool ok = colon == std::string::npos
                      ? !portRequired
                      : colon > 0 && toInt64(text.substr(colon + 1), &port) && port > 0 &&
                            port < 65536;
  if (ok) *out = text;
  return ok;
}

bool toNonEmpty(const std::string& text, std::string* out) {
  if (!text.empty()) *out = text;
  return !text.empty();
}

// A switch: sets its field.
template <bool xpCliOptions::*field>
bool turnOn(xpCliOptions& o, const std::string& /*value*/) {
  o.*field = true;
  return true;
}

// A text taken as it comes.
template <std::string xpCliOptions::*field>
bool keep(xpCliOptions& o, const std::string& value) {
  o.*field = value;
  return true;
}

// --include (true) or --exclude (false), in command-line order.
template <bool include>
bool addRule(xpCliOptions& o, const std::string& pattern) {
  if (!pattern.empty()) o.filterRules.push_back(xpPathFilter::Rule{include, pattern});
  return !pattern.empty();
}

bool toLanguage(const std::string& text, bool* chinese) {
  if (text != "en" && text != "zh") return false;
  *chinese = text == "zh";
  return true;
}

// One text in both languages.
struct Words {
  const char* english;
  const char* chinese;
  constexpr const char* in(bool inChinese) const { return inChinese ? chinese : english; }
  constexpr bool empty() const { return english == nullptr; }
};
constexpr Words kNone{nullptr, nullptr};

// The commands an option belongs to, and the heading its help line stands under.
enum class Group { sha, put, cache, log };
// Whether the help shows an option; the hidden ones are told of in another's text.
enum class Shown { always, never, withEmbeddedServer, withKeyCommand };

// One option of the command line: everything the parser, the help and the complaints say of
// it. An option without an argument is a switch, which takes no "=value".
struct Option {
  const char* names;  // every spelling, ", " between them, as the help shows them
  Words argument;     // what the help calls the value; kNone for a switch
  Group group;
  // The help after the name column, "\n" between its lines; {1} stands for the ways to give
  // the upload key on this system.
  Words help;
  // Takes the value (a switch gets ""); false refuses it and leaves the options as they were.
  // nullptr refuses the option itself, whatever follows, with `wants` as the whole complaint.
  bool (*set)(xpCliOptions& o, const std::string& value);
  // A refused value: "{name} {wants}, got '{value}'" (or without "got" when it is empty).
  Words wants = kNone;
  Shown shown = Shown::always;
  // Read before all the others as well, so that every complaint is in the language asked for.
  bool early = false;
};

// In the order of the help.
constexpr Option kOptions[] = {
    {"-r, --recursive", kNone, Group::put,
     {"upload the regular files under each DIR", "上传每个文件夹下的普通文件"},
     turnOn<&xpCliOptions::recursive>},
    {"--follow", kNone, Group::put,
     {"with -r, follow symbolic links (skipped otherwise)", "与 -r 一起用时跟随符号链接（否则跳过）"},
     turnOn<&xpCliOptions::follow>},
    {"--jobs", {"N", "N"}, Group::put,
     {"files in flight at once, 1..64 (default 3)", "同时上传的文件数，1..64（默认 3）"},
     [](auto& o, auto& v) { return inRange(v, 1, kMaxJobs, &o.jobs); },
     {"wants a number from 1 to 64", "需要 1 到 64 之间的数"}},
    {"--include", {"GLOB", "模式"}, Group::put,
     {"with -r, take the files that GLOB matches (repeatable)",
      "与 -r 一起用：上传模式匹配的文件（可重复）"},
     addRule<true>,
     {"wants a pattern such as '*.tmp'", "需要一个模式，例如“*.tmp”"}},
    {"--exclude", {"GLOB", "模式"}, Group::put,
     {"with -r, leave out the files that GLOB matches (repeatable);\n"
      "GLOB is matched against the path below DIR, the first\n"
      "matching rule decides, a GLOB without '/' matches a file's\n"
      "or a folder's name at any depth, '*' stays within a folder\n"
      "and '**' crosses folders; --include alone takes only what\n"
      "it matches",
      "与 -r 一起用：不上传模式匹配的文件（可重复）；\n"
      "模式与文件夹下的相对路径匹配，第一条匹配的规则决定，\n"
      "不含“/”的模式匹配任何层级的文件名或文件夹名，“*”不跨\n"
      "文件夹，“**”跨文件夹；只有 --include 时只上传它匹配的文件"},
     addRule<false>,
     {"wants a pattern such as '*.tmp'", "需要一个模式，例如“*.tmp”"}},
    {"--dry-run", kNone, Group::put,
     {"list what would be uploaded and why others would not;\n"
      "hashes and sends nothing",
      "列出将上传的文件和其他文件不上传的原因；\n"
      "不计算哈希，也不发送数据"},
     turnOn<&xpCliOptions::dryRun>},
    {"--server", {"HOST[:PORT]", "主机[:端口]"}, Group::put,
     {"upload server (then {1} is needed)", "上传服务器（此时需要 {1}）"},
     [](auto& o, auto& v) { return toHostPort(v, false, &o.server); },
     {"wants HOST[:PORT]", "需要 主机[:端口]"}},
    {"--report-host", {"HOST[:PORT]", "主机[:端口]"}, Group::put,
     {"statistics endpoint (default: the embedded server;\n"
      "with --server, none: no statistics are sent)",
      "统计数据的接收端（默认：内嵌服务器；\n"
      "用 --server 时没有：不发送统计数据）"},
     [](auto& o, auto& v) { return toHostPort(v, false, &o.reportHost); },
     {"wants HOST[:PORT]", "需要 主机[:端口]"}},
    {"--ca", {"PEM", "PEM"}, Group::put,
     {"trusted CA file for TLS verification", "TLS 验证所信任的 CA 文件"},
     keep<&xpCliOptions::caFile>},
    {"--proxy", {"HOST:PORT", "主机:端口"}, Group::put, {"HTTP proxy", "HTTP 代理"},
     [](auto& o, auto& v) { return toHostPort(v, true, &o.proxy); },
     {"wants HOST:PORT", "需要 主机:端口"}},
    {"--proxy-user", {"USER", "用户"}, Group::put,
     {"proxy user; password from XPUPLOAD_PROXY_PASSWORD or a prompt",
      "代理用户；密码来自 XPUPLOAD_PROXY_PASSWORD 或提示输入"},
     keep<&xpCliOptions::proxyUser>},
    // Other users can read a command line.
    {"--proxy-password", {"PASSWORD", "密码"}, Group::put, kNone, nullptr,
     {"the proxy password is never taken from the command line; set XPUPLOAD_PROXY_PASSWORD or "
      "answer the prompt",
      "代理密码从不取自命令行；请设置 XPUPLOAD_PROXY_PASSWORD 或在提示时输入"},
     Shown::never},
    {"--uin", {"N", "N"}, Group::put, {"user number (default 10001)", "用户号（默认 10001）"},
     [](auto& o, auto& v) { return toInt64(v, &o.uin); }, {"wants a number", "需要一个数"}},
    {"--key", {"KEY", "密钥"}, Group::put, {"upload key", "上传密钥"},
     [](auto& o, auto& v) {
       o.key = v;
       o.keyGiven = true;
       return true;
     }},
    {"--key-command", {"CMD", "命令"}, Group::put,
     {"run CMD through the shell for each file's key (its first\n"
      "output line); the file is in XPUPLOAD_FILE, XPUPLOAD_SHA1,\n"
      "XPUPLOAD_SIZE and XPUPLOAD_UIN",
      "为每个文件经 /bin/sh 运行命令，其输出的第一行即该文件的\n"
      "密钥；文件的信息在 XPUPLOAD_FILE、XPUPLOAD_SHA1、\n"
      "XPUPLOAD_SIZE 和 XPUPLOAD_UIN 中"},
     [](auto& o, auto& v) { return toNonEmpty(v, &o.keyCommand); },
     {"wants a command", "需要一个命令"}, Shown::withKeyCommand},
    {"--test-env", kNone, Group::put, {"use the test upload path", "使用测试上传路径"},
     turnOn<&xpCliOptions::testEnv>},
    {"--json", kNone, Group::put,
     {"one JSON object per event on stdout", "每个事件在 stdout 上输出一个 JSON 对象"},
     turnOn<&xpCliOptions::json>},
    {"-q, --quiet", kNone, Group::put,
     {"print only failures and the summary", "只打印失败和汇总"},
     turnOn<&xpCliOptions::quiet>},
    {"--stall-timeout", {"SECONDS", "秒数"}, Group::put,
     {"stop a transfer that shows no event for so long (120)", "传输这么久没有进展就停止（120）"},
     [](auto& o, auto& v) { return inRange(v, 1, 86400, &o.stallSeconds); },
     {"wants seconds (1..86400)", "需要秒数（1..86400）"}},
    {"--limit-rate", {"RATE", "速率"}, Group::put,
     {"cap the upload rate of all files together, in bytes per\n"
      "second with an optional K, M or G (1024s); 0: no cap",
      "限制所有文件合计的上传速率，单位为字节每秒，可带 K、M 或 G\n"
      "（1024 进制）；0：不限"},
     [](auto& o, auto& v) { return toRate(v, &o.limitRate); },
     {"wants bytes per second such as 500K or 2M", "需要每秒字节数，例如 500K 或 2M"}},
    {"--retries", {"N", "N"}, Group::put,
     {"try a file again up to N times after a failure a later\n"
      "try can pass: network, busy server, stall (3); each try\n"
      "resumes where the server stands",
      "失败若可能在下次成功（网络、服务器繁忙、停滞），最多再试 N 次\n"
      "（3）；每次都从服务器已有的进度继续"},
     [](auto& o, auto& v) { return inRange(v, 0, 100, &o.retries); },
     {"wants a number from 0 to 100", "需要 0 到 100 之间的数"}},
    {"--retry-wait-ms", {"MS", "毫秒"}, Group::put,
     {"wait before the second try; later waits double, up to\n"
      "60 s, plus up to a quarter at random (5000)",
      "第二次尝试前的等待；之后每次加倍，最多 60 秒，\n"
      "另加至多四分之一的随机时间（5000）"},
     [](auto& o, auto& v) { return inRange(v, 0, 600000, &o.retryWaitMs); },
     {"wants a number from 0 to 600000", "需要 0 到 600000 之间的数"}},
    {"--embedded-delay-ms", {"MS", "毫秒"}, Group::put,
     {"the embedded server delays each answer (to watch progress)",
      "内嵌服务器推迟每个回应（便于观察进度）"},
     [](auto& o, auto& v) { return inRange(v, 0, 60000, &o.embeddedDelayMs); },
     {"wants milliseconds (0..60000)", "需要毫秒数（0..60000）"}, Shown::withEmbeddedServer},
    // The sha paragraph of the help tells of it.
    {"--background", kNone, Group::sha, kNone,
     turnOn<&xpCliOptions::background>, kNone, Shown::never},
    {"--no-cache", kNone, Group::cache,
     {"hash every file anew; otherwise a file of 4 MiB or more\n"
      "unchanged since it was hashed (same device, inode, size and\n"
      "modification time) takes its block states from the cache\n"
      "folder ($XDG_CACHE_HOME/xpupload, ~/.cache/xpupload;\n"
      "%LOCALAPPDATA%\\xpupload on Windows)",
      "每个文件都重新计算哈希；否则 4 MiB 及以上、自上次计算后\n"
      "未变（设备、索引节点、大小和修改时间都相同）的文件从缓存\n"
      "文件夹取块状态（$XDG_CACHE_HOME/xpupload、\n"
      "~/.cache/xpupload；视窗系统上为 %LOCALAPPDATA%\\xpupload）"},
     turnOn<&xpCliOptions::noCache>},
    {"--log-level", {"none|error|info|dev", "none|error|info|dev"}, Group::log,
     {"library log lines on stderr (default none)", "在 stderr 上显示库的日志行（默认 none）"},
     [](auto& o, auto& v) {
       static const char* const kLevels[] = {"none", "error", "info", "dev"};
       for (int level = 0; level < 4; ++level) {
         if (v == kLevels[level]) {
           o.logLevel = level;
           return true;
         }
       }
       return false;
     },
     {"wants none, error, info or dev", "需要 none、error、info 或 dev"}},
    {"--log-file", {"FILE", "文件"}, Group::log,
     {"every library log line, all levels, with time and thread",
      "库的每一行日志，所有级别，带时间和线程"},
     [](auto& o, auto& v) { return toNonEmpty(v, &o.logFile); },
     {"wants a file name", "需要一个文件名"}},
    {"--lang", {"en|zh", "en|zh"}, Group::log,
     {"language of messages (default: from the locale);\n"
      "--english is --lang en",
      "消息的语言（默认：取自区域设置）；\n"
      "--english 等于 --lang en"},
     [](auto& o, auto& v) { return toLanguage(v, &o.chinese); },
     {"wants en or zh", "需要 en 或 zh"}, Shown::always, true},
    {"--english", kNone, Group::log, kNone, [](auto& o, auto&) {
       o.chinese = false;
       return true;
     },
     kNone, Shown::never, true},
    // The help of the command being parsed, wherever it stands.
    {"-h, --help", kNone, Group::log, kNone,
     [](auto& o, auto&) {
       o.helpTopic = o.command;
       o.command = Command::help;
       return true;
     },
     kNone, Shown::never},
};

// Each text in both languages or in neither, help for every row the help shows, and a
// complaint only where there is a value to refuse: the compiler checks every row.
constexpr bool bothOrNeither(Words w) { return (w.english == nullptr) == (w.chinese == nullptr); }
constexpr bool rowsAreWhole() {
  for (const Option& o : kOptions) {
    if (o.names[0] != '-' || !bothOrNeither(o.argument) || !bothOrNeither(o.help) ||
        !bothOrNeither(o.wants) || (o.shown != Shown::never && o.help.empty()) ||
        (!o.wants.empty() && o.argument.empty())) {
      return false;
    }
  }
  return true;
}
static_assert(rowsAreWhole(), "an option's row lacks a language, its help or its complaint");

// The row that spells `name` one of its ways, or nullptr.
const Option* findOption(const std::string& name) {
  if (name.empty()) return nullptr;
  for (const Option& option : kOptions) {
    for (const char* at = option.names; (at = std::strstr(at, name.c_str())) != nullptr;
         at += name.size()) {
      const bool starts = at == option.names || at[-1] == ' ';
      const char end = at[name.size()];
      if (starts && (end == '\0' || end == ',')) return &option;
    }
  }
  return nullptr;
}

bool belongsTo(const Option& option, Command command) {
  switch (option.group) {
    case Group::sha:
      return command == Command::sha;
    case Group::put:
      return command == Command::put;
    default:
      return true;
  }
}

bool shownHere(Shown shown) {
  switch (shown) {
    case Shown::never:
      return false;
    case Shown::withKeyCommand:
      return xpKeyCommand::available();
    case Shown::withEmbeddedServer:
      return XPUPLOAD_CLI_EMBEDDED_SERVER != 0;
    default:
      return true;
  }
}

// Columns on a terminal: CJK and full-width characters take two.
size_t columns(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) continue;
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    width += (c >= 0xe3 && c <= 0xe9) || (c == 0xef && (next == 0xbc || next == 0xbd)) ? 2 : 1;
  }
  return width;
}

// The help lines of one group's shown options.
std::string helpLines(Group group, bool chinese) {
  const char* const keyWays = !xpKeyCommand::available() ? "--key"
                              : chinese                   ? "--key 或 --key-command"
                                                          : "--key or --key-command";
  std::string text;
  for (const Option& option : kOptions) {
    if (option.group != group || !shownHere(option.shown)) continue;
    std::string line = std::string("    ") + option.names;
    if (!option.argument.empty()) line += std::string(" ") + option.argument.in(chinese);
    std::string help = option.help.in(chinese);
    const size_t key = help.find("{1}");
    if (key != std::string::npos) help.replace(key, 3, keyWays);
    size_t from = 0;
    for (;;) {
      const size_t width = columns(line);
      line.append(width + 2 > kHelpTextColumn ? 2 : kHelpTextColumn - width, ' ');
      const size_t end = help.find('\n', from);
      text += line + help.substr(from, end - from) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
      line.clear();
    }
  }
  return text;
}

}  // namespace

std::string xpCliOptions::usage(Command command) {
  const bool chinese = xpToolText::chinese();
  // The help of one command when one is named, of both otherwise.
  std::string text = xpToolText::say(xpText::usageCommands);
  if (command != Command::put) text += xpToolText::say(xpText::usageSha);
  if (command != Command::sha) {
    text += xpToolText::say(XPUPLOAD_CLI_EMBEDDED_SERVER ? xpText::usagePutWithEmbeddedServer
                                                         : xpText::usagePutWithoutEmbeddedServer);
    text += helpLines(Group::put, chinese);
  }
  text += xpToolText::say(xpText::usageCacheHeading) + helpLines(Group::cache, chinese);
  text += xpToolText::say(xpText::usageLogHeading) + helpLines(Group::log, chinese);
  if (command != Command::sha && command != Command::put) {
    text += xpToolText::say(xpText::usageHelpAndVersion);
  }
  text += xpToolText::say(xpText::usageExitStatus);
  return text;
}

bool xpCliOptions::parse(int argc, const char* const* argv, bool localeChinese,
                         std::string* error) {
  chinese = localeChinese;
  // An option as "--name", "--name value" or "--name=value".
  struct Split {
    std::string name, value;
    bool hasValue = false;
  };
  const auto split = [](const std::string& arg) {
    Split s{arg, std::string(), false};
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) s = Split{arg.substr(0, eq), arg.substr(eq + 1), true};
    return s;
  };
  // The language first, so that a complaint about any argument is already in it.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    const Split s = split(arg);
    const Option* option = findOption(s.name);
    if (option == nullptr || !option->early) continue;
    if (option->argument.empty()) {
      if (!s.hasValue) option->set(*this, std::string());
    } else if (s.hasValue || i + 1 < argc) {
      option->set(*this, s.hasValue ? s.value : std::string(argv[i + 1]));
    }
  }
  auto say = [this](xpText id, std::initializer_list<std::string> args = {}) {
    return xpToolText::sayIn(chinese, id, args);
  };
  if (argc < 2) {
    *error = say(xpText::optMissingCommand);
    return false;
  }
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    command = Command::help;
    return true;
  }
  if (cmd == "--version" || cmd == "version") {
    command = Command::version;
    return true;
  }
  if (cmd == "sha") {
    command = Command::sha;
  } else if (cmd == "put") {
    command = Command::put;
  } else {
    *error = say(xpText::optUnknownCommand, {cmd});
    return false;
  }

  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    Split s = split(arg);
    const Option* option = findOption(s.name);
    if (option == nullptr || !belongsTo(*option, command) ||
        (option->argument.empty() && s.hasValue)) {
      *error = say(command == Command::sha ? xpText::optUnknownForSha : xpText::optUnknown, {arg});
      return false;
    }
    if (option->set == nullptr) {
      *error = option->wants.in(chinese);
      return false;
    }
    if (!option->argument.empty() && !s.hasValue) {
      if (i + 1 >= argc) {
        *error = say(xpText::optNeedsValue, {s.name});
        return false;
      }
      s.value = argv[++i];
    }
    if (!option->set(*this, s.value)) {
      const std::string wants = option->wants.in(chinese);
      *error = s.value.empty() ? s.name + " " + wants
                               : say(xpText::optBadValue, {s.name, wants, s.value});
      return false;
    }
    if (command == Command::help) return true;
  }
  if (files.empty()) {
    *error = say(xpText::optNoFile);
    return false;
  }
  if (command == Command::put && !server.empty() && !keyGiven && keyCommand.empty()) {
    *error = say(xpKeyCommand::available() ? xpText::optServerNeedsKeyOrCommand
                                           : xpText::optServerNeedsKey);
    return false;
  }
  if (keyGiven && !keyCommand.empty()) {
    *error = say(xpText::optKeyAndKeyCommand);
    return false;
  }
  if (!keyCommand.empty() && !xpKeyCommand::available()) {
    *error = say(xpText::optKeyCommandUnavailable);
    return false;
  }
  if (embeddedDelayMs > 0 && !server.empty()) {
    *error = say(xpText::optDelayNeedsEmbedded);
    return false;
  }
  if (!proxyUser.empty() && proxy.empty()) {
    *error = say(xpText::optProxyUserNeedsProxy);
    return false;
  }
  if (follow && !recursive) {
    *error = say(xpText::optFollowNeedsRecursive);
    return false;
  }
  if (!filterRules.empty() && !recursive) {
    *error = say(xpText::optFilterNeedsRecursive,
                 {filterRules.front().include ? "--include" : "--exclude"});
    return false;
  }
  return true;
}
