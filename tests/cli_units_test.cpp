// The host tool's units that decide what a run does, compiled in from cli/: the command line
// (every option where it lands, each complaint in both languages, --limit-rate, --jobs, the
// key options), the file list (name order, a file named twice), the key command, the
// identity check of a changed file, the JSON text of a name, a failure line's code text, and
// the server's scratch folder against an abort.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/xpCliOptions.h"
#include "cli/xpFileIdentity.h"
#include "cli/xpFileList.h"
#include "cli/xpInterrupt.h"
#include "cli/xpJsonText.h"
#include "cli/xpKeyCommand.h"
#include "cli/xpKeyRunner.h"
#include "cli/xpPutReport.h"
#include "cli/xpScratchDir.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"

namespace {

// The command line "xpupload ARGS..." under a locale of the given language.
bool parseIn(bool localeChinese, std::vector<std::string> args, xpCliOptions* options,
             std::string* error) {
  args.insert(args.begin(), "xpupload");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return options->parse(static_cast<int>(argv.size()), argv.data(), localeChinese, error);
}

bool parse(std::vector<std::string> args, xpCliOptions* options, std::string* error) {
  return parseIn(false, std::move(args), options, error);
}

// Only what the help shows: digits, an optional fraction, an optional K, M or G.
TEST(CliOptions, LimitRateTakesOnlyDigitsAFractionAndAUnit) {
  struct Case {
    const char* text;
    bool accepted;
    uint64_t bytesPerSecond;
  };
  const Case cases[] = {
      {"0", true, 0},         {"2000", true, 2000},    {"500K", true, 512000},
      {"1.5M", true, 1572864}, {"1g", true, 1073741824}, {"1.5K", true, 1536},
      {"0x10", false, 0},     {"1e3", false, 0},       {" 5", false, 0},
      {"5 ", false, 0},       {"+5", false, 0},        {"-1K", false, 0},
      {".5K", false, 0},      {"5.", false, 0},        {"5KB", false, 0},
      {"inf", false, 0},      {"nan", false, 0},       {"", false, 0},
      {"0.5", false, 0},  // below one byte per second: no cap a user could mean
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    xpCliOptions options;
    std::string error;
    const bool ok = parse({"put", "--limit-rate", c.text, "f"}, &options, &error);
    EXPECT_EQ(ok, c.accepted) << error;
    if (ok) {
      EXPECT_EQ(options.limitRate, c.bytesPerSecond);
    } else {
      EXPECT_NE(error.find("--limit-rate wants bytes per second"), std::string::npos);
    }
  }
}

TEST(CliOptions, JobsRangeEndsAndTheShippedDefaults) {
  for (const char* jobs : {"1", "64"}) {
    xpCliOptions options;
    std::string error;
    EXPECT_TRUE(parse({"put", "--jobs", jobs, "f"}, &options, &error)) << jobs << ": " << error;
    EXPECT_EQ(options.jobs, std::atoi(jobs));
  }
  xpCliOptions defaults;
  std::string error;
  ASSERT_TRUE(parse({"put", "f"}, &defaults, &error)) << error;
  EXPECT_EQ(defaults.jobs, 3);
  EXPECT_EQ(defaults.limitRate, 0u);
  EXPECT_TRUE(defaults.keyCommand.empty());
}

TEST(CliOptions, KeyOptionsWithAServer) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {{"put", "--server", "h:1", "--key-command", "echo k", "f"}, ""},
      {{"put", "--server", "h:1", "--key", "k", "f"}, ""},
      {{"put", "--server", "h:1", "f"}, "--server needs --key or --key-command"},
      {{"put", "--key", "k", "--key-command", "echo k", "f"}, "exclude each other"},
      {{"put", "--key-command", "", "f"}, "--key-command wants a command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3]);
    xpCliOptions options;
    std::string error;
    const bool ok = parse(c.args, &options, &error);
    EXPECT_EQ(ok, *c.error == '\0') << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Each default as the help and the README give it (the figures are written out here, not
// taken from the code), and the help showing that same figure on the option's line.
TEST(CliOptions, EachDefaultIsTheFigureTheHelpAndTheReadmeGive) {
  xpCliOptions defaults;
  std::string error;
  ASSERT_TRUE(parse({"put", "f"}, &defaults, &error)) << error;
  const std::string help = xpCliOptions::usage(xpCliOptions::Command::put);
  struct Case {
    const char* option;
    int64_t figure;  // the README's and the help's
    int64_t value;   // what a run without the option uses
  };
  const Case cases[] = {
      {"--stall-timeout", 120, defaults.stallSeconds},
      {"--retries", 3, defaults.retries},
      {"--retry-wait-ms", 5000, defaults.retryWaitMs},
      {"--jobs", 3, defaults.jobs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(c.value, c.figure);
    // The option's entry runs from its name to the next option's.
    const size_t at = help.find(std::string("    ") + c.option + " ");
    ASSERT_NE(at, std::string::npos) << help;
    const size_t next = help.find("\n    -", at + 1);
    const std::string entry = help.substr(at, next == std::string::npos ? next : next - at);
    const std::string shown = std::to_string(c.figure);
    EXPECT_TRUE(entry.find("(" + shown + ")") != std::string::npos ||
                entry.find("(default " + shown + ")") != std::string::npos)
        << entry;
  }
}

// Every option of put with a value unlike any other's and unlike its default, once as
// "--name value" (and the short names) and once as "--name=value" (and the long names), so
// that an option landing in another's field, or in none, shows.
TEST(CliOptions, EveryOptionLandsInItsOwnFieldInBothSpellings) {
  struct Given {
    const char* name;
    const char* longName;  // the other spelling of a switch, else nullptr
    const char* value;     // nullptr: a switch
  };
  const Given given[] = {
      {"-r", "--recursive", nullptr},   {"--follow", nullptr, nullptr},
      {"--jobs", nullptr, "7"},         {"--exclude", nullptr, "e*.tmp"},
      {"--include", nullptr, "i*.jpg"}, {"--dry-run", nullptr, nullptr},
      {"--server", nullptr, "up.example:1111"},
      {"--report-host", nullptr, "rep.example:2222"},
      {"--ca", nullptr, "trust.pem"},   {"--proxy", nullptr, "px.example:3333"},
      {"--proxy-user", nullptr, "pxuser"}, {"--uin", nullptr, "4242"},
      {"--key", nullptr, "the-key"},    {"--test-env", nullptr, nullptr},
      {"--json", nullptr, nullptr},     {"-q", "--quiet", nullptr},
      {"--stall-timeout", nullptr, "45"}, {"--limit-rate", nullptr, "3K"},
      {"--retries", nullptr, "9"},      {"--retry-wait-ms", nullptr, "1234"},
      {"--no-cache", nullptr, nullptr}, {"--log-level", nullptr, "info"},
      {"--log-file", nullptr, "run.log"}, {"--lang", nullptr, "zh"},
  };
  for (const bool joined : {false, true}) {
    SCOPED_TRACE(joined ? "--name=value" : "--name value");
    std::vector<std::string> args{"put", "first.bin"};
    for (const Given& g : given) {
      const std::string name = joined && g.longName != nullptr ? g.longName : g.name;
      if (g.value == nullptr) {
        args.push_back(name);
      } else if (joined) {
        args.push_back(name + "=" + g.value);
      } else {
        args.insert(args.end(), {name, g.value});
      }
    }
    args.push_back("second.bin");
    xpCliOptions o;
    std::string error;
    ASSERT_TRUE(parseIn(false, args, &o, &error)) << error;
    EXPECT_EQ(o.command, xpCliOptions::Command::put);
    EXPECT_EQ(o.files, (std::vector<std::string>{"first.bin", "second.bin"}));
    EXPECT_TRUE(o.recursive);
    EXPECT_TRUE(o.follow);
    EXPECT_EQ(o.jobs, 7);
    ASSERT_EQ(o.filterRules.size(), 2u);
    EXPECT_FALSE(o.filterRules[0].include);
    EXPECT_EQ(o.filterRules[0].pattern, "e*.tmp");
    EXPECT_TRUE(o.filterRules[1].include);
    EXPECT_EQ(o.filterRules[1].pattern, "i*.jpg");
    EXPECT_TRUE(o.dryRun);
    EXPECT_EQ(o.server, "up.example:1111");
    EXPECT_EQ(o.reportHost, "rep.example:2222");
    EXPECT_EQ(o.caFile, "trust.pem");
    EXPECT_EQ(o.proxy, "px.example:3333");
    EXPECT_EQ(o.proxyUser, "pxuser");
    EXPECT_EQ(o.uin, 4242);
    EXPECT_EQ(o.key, "the-key");
    EXPECT_TRUE(o.keyGiven);
    EXPECT_TRUE(o.keyCommand.empty());
    EXPECT_TRUE(o.testEnv);
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.stallSeconds, 45);
    EXPECT_EQ(o.limitRate, 3072u);
    EXPECT_EQ(o.retries, 9);
    EXPECT_EQ(o.retryWaitMs, 1234);
    EXPECT_TRUE(o.noCache);
    EXPECT_EQ(o.logLevel, 2);
    EXPECT_EQ(o.logFile, "run.log");
    EXPECT_TRUE(o.chinese);
    EXPECT_FALSE(o.background);
    EXPECT_EQ(o.embeddedDelayMs, 0);
  }

  // The options the line above cannot hold together with the others.
  xpCliOptions o;
  std::string error;
  ASSERT_TRUE(parseIn(true, {"put", "--key-command", "print-key", "--embedded-delay-ms=17",
                             "--english", "f"},
                      &o, &error))
      << error;
  EXPECT_EQ(o.keyCommand, "print-key");
  EXPECT_FALSE(o.keyGiven);
  EXPECT_EQ(o.embeddedDelayMs, 17);
  EXPECT_FALSE(o.chinese);  // --english over a Chinese locale
  xpCliOptions sha;
  ASSERT_TRUE(parseIn(false, {"sha", "--background", "--log-level=dev", "--log-file", "s.log",
                              "--no-cache", "--lang=zh", "--", "--json"},
                      &sha, &error))
      << error;
  EXPECT_EQ(sha.command, xpCliOptions::Command::sha);
  EXPECT_TRUE(sha.background);
  EXPECT_EQ(sha.logLevel, 3);
  EXPECT_EQ(sha.logFile, "s.log");
  EXPECT_TRUE(sha.noCache);
  EXPECT_TRUE(sha.chinese);
  EXPECT_EQ(sha.files, std::vector<std::string>{"--json"});  // after "--", a file
}

// The help, the version and their topic, wherever the help option stands.
TEST(CliOptions, HelpAndVersionAreTakenBeforeAnythingElse) {
  using Command = xpCliOptions::Command;
  struct Case {
    std::vector<std::string> args;
    Command command, topic;
  };
  const Case cases[] = {
      {{"--help"}, Command::help, Command::none},
      {{"-h"}, Command::help, Command::none},
      {{"help"}, Command::help, Command::none},
      {{"--version"}, Command::version, Command::none},
      {{"version"}, Command::version, Command::none},
      {{"put", "-r", "--help", "--jobs", "0"}, Command::help, Command::put},
      {{"sha", "-h"}, Command::help, Command::sha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    xpCliOptions o;
    std::string error;
    ASSERT_TRUE(parseIn(false, c.args, &o, &error)) << error;
    EXPECT_EQ(o.command, c.command);
    EXPECT_EQ(o.helpTopic, c.topic);
  }
}

// Each complaint word for word in both languages: a missing value, an unknown option, a bad
// value, and two options that do not go together. The language comes from --lang wherever it
// stands, ahead of the complaint or after it.
TEST(CliOptions, EachComplaintInBothLanguages) {
  struct Case {
    std::vector<std::string> args;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {{}, "missing command", "缺少命令"},
      {{"frob"}, "unknown command 'frob'", "未知命令“frob”"},
      {{"put"}, "no FILE given", "没有给出文件"},
      {{"put", "f", "--jobs"}, "option --jobs needs a value", "选项 --jobs 需要一个值"},
      {{"put", "f", "--server"}, "option --server needs a value", "选项 --server 需要一个值"},
      {{"sha", "f", "--log-file"}, "option --log-file needs a value",
       "选项 --log-file 需要一个值"},
      {{"put", "--frob", "f"}, "unknown option '--frob'", "未知选项“--frob”"},
      {{"put", "--json=yes", "f"}, "unknown option '--json=yes'", "未知选项“--json=yes”"},
      {{"put", "--background", "f"}, "unknown option '--background'", "未知选项“--background”"},
      {{"sha", "--json", "f"}, "unknown option '--json' for sha", "sha 没有选项“--json”"},
      {{"sha", "--frob=1", "f"}, "unknown option '--frob=1' for sha", "sha 没有选项“--frob=1”"},
      {{"put", "--lang", "fr", "f"}, "--lang wants en or zh, got 'fr'",
       "--lang 需要 en 或 zh，收到“fr”"},
      {{"put", "--log-level", "loud", "f"}, "--log-level wants none, error, info or dev, got 'loud'",
       "--log-level 需要 none、error、info 或 dev，收到“loud”"},
      {{"put", "--log-file=", "f"}, "--log-file wants a file name", "--log-file 需要一个文件名"},
      {{"put", "-r", "--exclude=", "d"}, "--exclude wants a pattern such as '*.tmp'",
       "--exclude 需要一个模式，例如“*.tmp”"},
      {{"put", "--jobs", "65", "f"}, "--jobs wants a number from 1 to 64, got '65'",
       "--jobs 需要 1 到 64 之间的数，收到“65”"},
      {{"put", "--server", "h:0", "f"}, "--server wants HOST[:PORT], got 'h:0'",
       "--server 需要 主机[:端口]，收到“h:0”"},
      {{"put", "--report-host", ":80", "f"}, "--report-host wants HOST[:PORT], got ':80'",
       "--report-host 需要 主机[:端口]，收到“:80”"},
      {{"put", "--proxy", "nohost", "f"}, "--proxy wants HOST:PORT, got 'nohost'",
       "--proxy 需要 主机:端口，收到“nohost”"},
      {{"put", "--proxy-password", "hunter2", "f"},
       "the proxy password is never taken from the command line; set XPUPLOAD_PROXY_PASSWORD "
       "or answer the prompt",
       "代理密码从不取自命令行；请设置 XPUPLOAD_PROXY_PASSWORD 或在提示时输入"},
      {{"put", "--uin", "12x", "f"}, "--uin wants a number, got '12x'",
       "--uin 需要一个数，收到“12x”"},
      {{"put", "--key-command=", "f"}, "--key-command wants a command",
       "--key-command 需要一个命令"},
      {{"put", "--stall-timeout", "86401", "f"},
       "--stall-timeout wants seconds (1..86400), got '86401'",
       "--stall-timeout 需要秒数（1..86400），收到“86401”"},
      {{"put", "--limit-rate", "fast", "f"},
       "--limit-rate wants bytes per second such as 500K or 2M, got 'fast'",
       "--limit-rate 需要每秒字节数，例如 500K 或 2M，收到“fast”"},
      {{"put", "--embedded-delay-ms", "60001", "f"},
       "--embedded-delay-ms wants milliseconds (0..60000), got '60001'",
       "--embedded-delay-ms 需要毫秒数（0..60000），收到“60001”"},
      {{"put", "--retries", "101", "f"}, "--retries wants a number from 0 to 100, got '101'",
       "--retries 需要 0 到 100 之间的数，收到“101”"},
      {{"put", "--retry-wait-ms", "-1", "f"},
       "--retry-wait-ms wants a number from 0 to 600000, got '-1'",
       "--retry-wait-ms 需要 0 到 600000 之间的数，收到“-1”"},
      {{"put", "--server", "h", "f"},
       "--server needs --key or --key-command (the upload key comes from the service)",
       "--server 需要 --key 或 --key-command（上传密钥来自服务方）"},
      {{"put", "--key", "k", "--key-command", "c", "f"},
       "--key and --key-command exclude each other", "--key 和 --key-command 不能同时使用"},
      {{"put", "--server", "h", "--key", "k", "--embedded-delay-ms", "5", "f"},
       "--embedded-delay-ms applies only to the embedded server (no --server)",
       "--embedded-delay-ms 只适用于内嵌服务器（不带 --server）"},
      {{"put", "--proxy-user", "u", "f"}, "--proxy-user needs --proxy",
       "--proxy-user 需要 --proxy"},
      {{"put", "--follow", "d"}, "--follow applies to folders walked with -r",
       "--follow 只适用于用 -r 遍历的文件夹"},
      {{"put", "--include", "x", "d"}, "--include applies to folders walked with -r",
       "--include 只适用于用 -r 遍历的文件夹"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    for (const bool chinese : {false, true}) {
      xpCliOptions o;
      std::string error;
      EXPECT_FALSE(parseIn(chinese, c.args, &o, &error));
      EXPECT_EQ(error, chinese ? c.chinese : c.english);
    }
    if (c.args.size() < 2) continue;
    // The other language from the command line, before the fault and after it.
    std::vector<std::string> before = c.args, after = c.args;
    before.insert(before.begin() + 1, {"--lang", "zh"});
    after.insert(after.end() - 1, "--lang=zh");
    for (const auto& args : {before, after}) {
      xpCliOptions o;
      std::string error;
      EXPECT_FALSE(parseIn(false, args, &o, &error));
      EXPECT_EQ(error, c.chinese);
    }
    std::vector<std::string> english = c.args;
    english.insert(english.begin() + 1, "--english");
    xpCliOptions o;
    std::string error;
    EXPECT_FALSE(parseIn(true, english, &o, &error));
    EXPECT_EQ(error, c.english);
  }
}

// The ends of each range are taken, and the numbers just beyond them refused.
TEST(CliOptions, EachRangeTakesItsEndsAndNothingBeyond) {
  struct Case {
    const char* option;
    const char* low;
    const char* high;
    const char* belowLow;
    const char* aboveHigh;
  };
  const Case cases[] = {
      {"--jobs", "1", "64", "0", "65"},
      {"--stall-timeout", "1", "86400", "0", "86401"},
      {"--embedded-delay-ms", "0", "60000", "-1", "60001"},
      {"--retries", "0", "100", "-1", "101"},
      {"--retry-wait-ms", "0", "600000", "-1", "600001"},
      {"--uin", "-9223372036854775808", "9223372036854775807", "-9223372036854775809",
       "9223372036854775808"}};
  for (const Case& c : cases) {
    for (const char* value : {c.low, c.high, c.belowLow, c.aboveHigh}) {
      SCOPED_TRACE(std::string(c.option) + " " + value);
      const bool inside = value == c.low || value == c.high;
      xpCliOptions o;
      std::string error;
      EXPECT_EQ(parseIn(false, {"put", c.option, value, "f"}, &o, &error), inside) << error;
      EXPECT_EQ(error.find(std::string(c.option) + " wants "), inside ? std::string::npos : 0)
          << error;
    }
  }
}

std::vector<std::string> paths(const std::vector<xpFileList::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

// Created in an order that is not the name order, so that directory order would show.
TEST(CliFileList, AFolderIsTakenInNameOrderAndAFileNamedTwiceOnce) {
  TempDir dir;
  const std::string root = dir.filePath("tree");
  std::filesystem::create_directories(root + "/m-sub");
  std::vector<std::string> want;
  for (const char* name : {"q", "b", "x", "a", "m-sub/z", "m-sub/c", "k", "d", "y", "e"}) {
    dir.writeFileOfSize(std::string("tree/") + name, 10);
  }
  for (const char* name : {"a", "b", "d", "e", "k", "m-sub/c", "m-sub/z", "q", "x", "y"}) {
    want.push_back(root + "/" + name);
  }
  xpFileList::Rules rules;
  rules.recursive = true;
  EXPECT_EQ(paths(xpFileList::build({root}, rules)), want);
  // Directly and through its folder, before or after it: each file once, first place kept.
  std::vector<std::string> afterDirect{root + "/k"};
  for (const std::string& p : want) {
    if (p != root + "/k") afterDirect.push_back(p);
  }
  EXPECT_EQ(paths(xpFileList::build({root + "/k", root}, rules)), afterDirect);
  EXPECT_EQ(paths(xpFileList::build({root, root + "/k", root + "/m-sub/c"}, rules)), want);
}

TEST(CliFileIdentity, EachKindOfChangeIsNamedAndNoChangeIsNot) {
  TempDir dir;
  const std::string file = dir.writeFile("f", "0123456789");
  const xpFileIdentity before = xpFileIdentity::of(file);
  ASSERT_TRUE(before.exists);
  EXPECT_EQ(before.size, 10);
  EXPECT_EQ(xpFileIdentity::change(before, xpFileIdentity::of(file), false), "");

  xpFileIdentity appended = before;
  appended.size = 11;
  xpFileIdentity edited = before;
  edited.modifiedNs += 1;
  xpFileIdentity replaced = before;
  replaced.index += 1;
  xpFileIdentity otherDevice = before;
  otherDevice.device += 1;
  const xpFileIdentity gone;
  struct Case {
    const xpFileIdentity* after;
    const char* change;
  };
  for (const Case& c : {Case{&appended, "its size changed from 10 to 11 bytes"},
                        Case{&edited, "it was modified"},
                        Case{&replaced, "it was replaced by another file"},
                        Case{&otherDevice, "it was replaced by another file"},
                        Case{&gone, "it was deleted"}}) {
    EXPECT_EQ(xpFileIdentity::change(before, *c.after, false), c.change);
  }
  EXPECT_EQ(xpFileIdentity::change(gone, before, false), "");  // nothing seen before

  // The real thing: a rename over the file is a new identity, an edit a new time.
  const std::string other = dir.writeFile("g", "0123456789");
  ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
  EXPECT_EQ(xpFileIdentity::change(before, xpFileIdentity::of(file), false),
            "it was replaced by another file");
  const xpFileIdentity renamed = xpFileIdentity::of(file);
  // File times tick coarsely (a few ms): the edit comes once a fresh file gets a later time,
  // read straight from stat so the wait ends at the first tick.
  const auto stampNs = [](const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  };
  const int64_t renamedNs = stampNs(file);
  ASSERT_TRUE(pollUntil([&] { return stampNs(dir.writeFile("clock", "")) > renamedNs; },
                        std::chrono::seconds(5)));
  { std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary) << "X"; }
  EXPECT_EQ(xpFileIdentity::change(renamed, xpFileIdentity::of(file), false), "it was modified");
  ::unlink(file.c_str());
  EXPECT_EQ(xpFileIdentity::change(renamed, xpFileIdentity::of(file), false), "it was deleted");
}

TEST(CliJsonText, ANameThatIsNotUtf8GoesInReadableWithItsBytesInHex) {
  struct Case {
    std::string name;
    std::string file;  // the "file" member
    bool hex;          // a "fileHex" member beside it
  };
  const Case cases[] = {
      {"plain.bin", "plain.bin", false},
      {"\xe6\x96\x87\xe4\xbb\xb6", "\xe6\x96\x87\xe4\xbb\xb6", false},
      {"esc\x1b[2J\n", "esc\x1b[2J\n", false},  // JSON escapes these itself, losslessly
      {"bad\xff\xfe", "bad\\xff\\xfe", true},
      {"cut\xe6\x96", "cut\\xe6\\x96", true},
      {"over\xe0\x80\xaf", "over\\xe0\\x80\\xaf", true},  // an overlong '/'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    nlohmann::json j = nlohmann::json::object();
    xpJsonText::putName(j, "file", c.name);
    const std::string line = xpJsonText::dump(j);
    for (unsigned char ch : line) ASSERT_TRUE(ch >= 0x20 && ch < 0x7f) << line;
    const nlohmann::json back = nlohmann::json::parse(line);
    EXPECT_EQ(back.value("file", ""), c.file);
    EXPECT_EQ(back.contains("fileHex"), c.hex);
    if (c.hex) {
      std::string bytes;
      const std::string hex = back.value("fileHex", "");
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      EXPECT_EQ(bytes, c.name);
    }
  }
  EXPECT_EQ(xpJsonText::text("ok \xe6\x96\x87"), "ok \xe6\x96\x87");
  EXPECT_EQ(xpJsonText::text("raw \x8b"), "raw \\x8b");
}

xpKeyCommand::Facts facts() {
  xpKeyCommand::Facts f;
  f.file = "dir/it's $(touch pwned) `x`.bin";
  f.sha1Hex = "0123456789abcdef0123456789abcdef01234567";
  f.size = 1234;
  f.uin = 10001;
  return f;
}

TEST(CliKeyCommand, TheFirstLineIsTheKeyAndTheFileComesOnlyThroughTheEnvironment) {
  TempDir dir;
  setenv("XPUPLOAD_PROXY_PASSWORD", "never-passed-on", 1);
  setenv("XPUPLOAD_SIZE", "stale", 1);
  const xpKeyCommand command("cd '" + dir.path() +
                             "' && printf 'key-%s-%s\\nsecond line\\n' \"$XPUPLOAD_SIZE\" "
                             "\"$XPUPLOAD_UIN\" && printf '%s|%s|%s' \"$XPUPLOAD_FILE\" "
                             "\"$XPUPLOAD_SHA1\" \"${XPUPLOAD_PROXY_PASSWORD-unset}\" > seen");
  std::string key, error;
  const bool ok = command.keyFor(facts(), &key, &error);
  unsetenv("XPUPLOAD_PROXY_PASSWORD");
  unsetenv("XPUPLOAD_SIZE");
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(key, "key-1234-10001");
  std::ifstream seen(dir.filePath("seen"));
  std::string text((std::istreambuf_iterator<char>(seen)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, facts().file + "|" + facts().sha1Hex + "|unset");
  struct stat st {};
  EXPECT_NE(::stat(dir.filePath("pwned").c_str(), &st), 0) << "the name ran as a command";
}

TEST(CliKeyCommand, FailuresNameTheirCauseWithTheCommandsErrorTextEscaped) {
  struct Case {
    const char* command;
    const char* cause;
  };
  const Case cases[] = {
      {"echo 'no key for this one' >&2; exit 3",
       "the key command failed (exit status 3): no key for this one"},
      {"printf 'bad\\033[2Jthing\\nline two\\n' >&2; exit 1",
       "the key command failed (exit status 1): bad\\x1b[2Jthing; line two"},
      {"kill -9 $$", "the key command was killed by signal 9"},
      {"true", "the key command printed no key"},
      {"echo; echo later", "the key command printed no key"},
      {"exec /nonexistent/program", "the key command failed (exit status 127)"},
      {"sleep 30", "the key command did not finish within 0 s"},
      // A command that leaves a child holding its output still ends at the limit.
      {"(sleep 30 &); echo key-but-never-closed; sleep 30", "did not finish"},
      // Stopped by the kernel for the terminal (its group is in the background): the shell
      // itself, or a program it waits on.
      {"kill -TTIN $$; echo never", "stopped to wait for the terminal (SIGTTIN)"},
      {"kill -TTOU $$; echo never", "stopped to wait for the terminal (SIGTTOU)"},
      {"sh -c 'kill -TTIN $$'; echo never", "stopped to wait for the terminal (SIGTTIN, SIGTTOU)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The stopped cases must be told before the limit: no stop is ever mistaken for it.
    const bool stops = std::string(c.cause).find("terminal") != std::string::npos;
    const xpKeyCommand command(c.command, std::chrono::milliseconds(stops ? 30000 : 400));
    std::string key = "untouched", error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(command.keyFor(facts(), &key, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(key, "untouched");
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
  }
}

// Whether a process is gone (a zombie counts: its parent may not have reaped it yet).
bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// What the command started goes with it: the whole group is killed, at the time limit and
// when the shell ended but left a program holding its output (named as such, at once).
TEST(CliKeyCommand, AnEndedCommandLeavesNoProgramOfItsOwnRunning) {
  struct Case {
    const char* name;
    const char* tail;  // after a background sleep whose pid goes to the file
    std::chrono::milliseconds limit;
    const char* cause;
  };
  const Case cases[] = {
      {"time limit", "sleep 30", std::chrono::seconds(2), "did not finish within 2 s"},
      {"output held", "echo key", std::chrono::seconds(60), "still holds its output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pidFile = dir.filePath("child.pid");
    const xpKeyCommand command("sleep 30 & echo $! > '" + pidFile + "'; " + c.tail, c.limit);
    std::string key, error;
    EXPECT_FALSE(command.keyFor(facts(), &key, &error));
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    std::ifstream in(pidFile);
    pid_t child = 0;
    ASSERT_TRUE(in >> child) << "no child pid written";
    ASSERT_GT(child, 0);
    EXPECT_TRUE(pollUntil([&] { return processGone(child); }, std::chrono::seconds(10)))
        << "the command's child " << child << " still runs";
    if (!processGone(child)) ::kill(child, SIGKILL);
  }
  // A program that ends soon after the shell, its output closed, is no fault.
  const xpKeyCommand brief("(sleep 0.2; echo late >&2) & echo key", std::chrono::seconds(60));
  std::string key, error;
  EXPECT_TRUE(brief.keyFor(facts(), &key, &error)) << error;
  EXPECT_EQ(key, "key");
}

// Commands that each wait (bounded) until all three run: one at a time, the first would give
// up and print no key.
TEST(CliKeyRunner, RunsUpToItsWorkersAtOnceAndHandsEachOutcomeBackByTicket) {
  TempDir dir;
  const std::string command = "cd '" + dir.path() + "' && touch \"started-$XPUPLOAD_SIZE\" && "
                              "i=0; until [ $(ls | grep -c started-) -ge 3 ]; do "
                              "i=$((i+1)); [ $i -gt 400 ] && exit 4; sleep 0.05; done; "
                              "echo \"key-$XPUPLOAD_SIZE\"";
  std::atomic<int> wakes{0};
  xpKeyRunner runner(command, 3, [&] { wakes.fetch_add(1); }, std::chrono::seconds(60));
  for (size_t ticket : {7u, 8u, 9u}) {
    xpKeyCommand::Facts f = facts();
    f.size = static_cast<int64_t>(ticket) * 100;
    runner.start(ticket, f);
  }
  std::vector<xpKeyRunner::Outcome> outcomes;
  ASSERT_TRUE(pollUntil(
      [&] {
        for (xpKeyRunner::Outcome& o : runner.take()) outcomes.push_back(std::move(o));
        return outcomes.size() == 3;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(wakes.load(), 3);
  for (const xpKeyRunner::Outcome& o : outcomes) {
    SCOPED_TRACE(o.ticket);
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.key, "key-" + std::to_string(o.ticket * 100));
  }
}

// Ending the runner ends its running command with its group, at once, and calls no one.
TEST(CliKeyRunner, TheDestructorKillsWhatRunsAndDropsWhatWaits) {
  TempDir dir;
  const std::string pidFile = dir.filePath("pids");
  std::atomic<int> wakes{0};
  std::vector<pid_t> children;
  {
    xpKeyRunner runner("sleep 60 & echo $! >> '" + pidFile + "'; wait", 1,
                       [&] { wakes.fetch_add(1); }, std::chrono::seconds(120));
    runner.start(1, facts());
    runner.start(2, facts());  // waits behind the first: never runs
    ASSERT_TRUE(pollUntil([&] { return std::ifstream(pidFile).peek() != EOF; },
                          std::chrono::seconds(20)));
  }
  EXPECT_EQ(wakes.load(), 0);
  std::ifstream in(pidFile);
  for (pid_t pid = 0; in >> pid;) children.push_back(pid);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(pollUntil([&] { return processGone(children[0]); }, std::chrono::seconds(10)));
  if (!processGone(children[0])) ::kill(children[0], SIGKILL);
}

// A failure line's code part: the public name of the code, and the message only when the
// cause does not already say it.
TEST(CliPutReport, TheCodeTextNamesTheCodeAndAddsOnlyANewMessage) {
  struct Case {
    int code;
    const char* message;
    const char* cause;
    const char* text;
  };
  const Case cases[] = {
      {XPUPLOAD_TOOL_FILE_CHANGED, "it was deleted",
       "the file changed during the upload: it was deleted", "code -1006 XPUPLOAD_TOOL_FILE_CHANGED"},
      {XPUPLOAD_TOOL_NO_KEY, "no upload key", "the key command failed (exit status 3)",
       "code -1007 XPUPLOAD_TOOL_NO_KEY: no upload key"},
      {XPUPLOAD_TOOL_STALLED, "no progress for 5 s", "no progress for 5 s",
       "code -1002 XPUPLOAD_TOOL_STALLED"},
      {40002, "upload key refused", "the server refused the upload: upload key refused",
       "code 40002"},
      {40002, "server is busy", "the server refused the upload (code 40002)", "code 40002"},
      {XPUPLOAD_ERR_TLS_UNTRUSTED, "SSL peer certificate", "the server's certificate is not trusted",
       "code 100060 XPUPLOAD_ERR_TLS_UNTRUSTED"},
      {XPUPLOAD_ERR_CHANNEL_CHECK, "channel check error", "the server's channel check failed",
       "code 10009 XPUPLOAD_ERR_CHANNEL_CHECK: channel check error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    xpFileResult r;
    r.code = c.code;
    r.message = c.message;
    r.cause = c.cause;
    EXPECT_EQ(xpPutReport::codeText(r), c.text);
  }
}

// TMPDIR for the scratch folders of one test, put back afterwards.
class ScratchDirDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (hadTmpdir_) oldTmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Bounded: the death test's child must end whatever happens.
  template <typename Condition>
  static void waitFor(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The second only once the first is taken: two pending SIGINTs are one.
  static void twoCtrlC() {
    ::kill(::getpid(), SIGINT);
    waitFor([] { return xpInterrupt::requested(); });
    ::kill(::getpid(), SIGINT);
  }
  TempDir tmp_;
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

// The second Ctrl-C comes while the folder is being filled (the server making its folders and
// secret by path): the abort waits for the filling and then removes all of it. Were the folder
// removed meanwhile, the filling would make it again and it would stay behind.
TEST_F(ScratchDirDeathTest, AnAbortDuringTheFillingRemovesAllOfIt) {
  EXPECT_EXIT(
      {
        xpInterrupt::install();
        xpScratchDir scratch;
        std::string error;
        scratch.create(
            "xp-",
            [](const std::string& path, std::string*) {
              // The process does not end the moment the folder is removed.
              xpInterrupt::addAbortHook(
                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
              twoCtrlC();
              std::this_thread::sleep_for(std::chrono::milliseconds(300));  // abort under way
              std::filesystem::create_directories(path + "/parts");
              std::ofstream(path + "/secret") << "secret";
              return true;
            },
            &error);
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the abort ends the process
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(130), "interrupted again");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

// A folder asked for once the abort has taken its hooks is never made: its removal, added too
// late to be run by the abort, runs at once.
TEST_F(ScratchDirDeathTest, AFolderAskedForOnceTheAbortHasBegunIsNeverMade) {
  EXPECT_EXIT(
      {
        xpInterrupt::install();
        static std::atomic<bool> hooksRunning{false};
        xpInterrupt::addAbortHook([] {
          hooksRunning = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
        twoCtrlC();
        waitFor([] { return hooksRunning.load(); });
        xpScratchDir scratch;
        std::string error;
        const bool made = scratch.create("xp-", {}, &error);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(made ? 3 : 4);
      },
      ::testing::ExitedWithCode(130), "interrupted again");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

}  // namespace
