// The xpupload tool's own words follow the locale: with a Chinese one every line it writes
// (help, usage errors, progress, results, summary, failures) is Chinese. The help of one
// command is that command's.
#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using cli::has;

// An English word left in a line once the names that stay as they are in every language are
// taken out: paths and addresses, options, upper-case names (CA, TLS, PEM, codes), the
// program's and commands' names, hex digests, and the system's own text for a missing file.
std::string englishWord(const std::string& line) {
  static const std::regex kept(
      R"(/[A-Za-z0-9._/-]*|https://[0-9.:]+|--?[a-z][a-z-]*|\b[A-Z][A-Z0-9_]+\b|[0-9a-f]{40}|)"
      R"(\b(xpupload|sha|put|libcurl|OpenSSL|KiB|MiB|GiB|startCalcSHA|stderr|stdout|none|error|)"
      R"(info|dev|en|zh)\b)");
  static const std::regex word(R"([A-Za-z]{3,})");
  std::string rest = line;
  const std::string system = std::strerror(ENOENT);
  for (size_t at; (at = rest.find(system)) != std::string::npos;) rest.erase(at, system.size());
  rest = std::regex_replace(rest, kept, " ");
  std::smatch found;
  return std::regex_search(rest, found, word) ? found.str() : std::string();
}

TEST(CliLanguage, WithAChineseLocaleNoLineOfTheToolIsEnglish) {
  TempDir dir;
  const std::string good = dir.writeFileOfSize("good.bin", 524289);
  const std::string empty = dir.writeFileOfSize("empty.bin", 0);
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
      {"sha", dir.filePath("missing.bin")},
      {"sha", good},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string name;
    for (const std::string& a : args) name += a + " ";
    SCOPED_TRACE(name);
    ChildProcess::Options o;
    o.environment = {"LANG=zh_CN.UTF-8"};
    const cli::Run r = cli::run(args, o);
    EXPECT_FALSE(r.timedOut) << r.describe();
    EXPECT_FALSE(r.out.empty() && r.err.empty()) << r.describe();
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(englishWord(line), "") << line;
    }
  }
  // The check itself catches the English texts.
  EXPECT_NE(englishWord("summary: 1 file(s), 1 uploaded, 0 failed"), "");
  EXPECT_NE(englishWord(good + ": FAILED: empty file: the service takes no empty files"), "");
}

TEST(CliLanguage, EachCommandsHelpIsItsOwn) {
  struct Case {
    std::vector<std::string> args;
    bool sha, put;
  };
  const Case cases[] = {
      {{"--help"}, true, true},
      {{"put", "--help"}, false, true},
      {{"put", "-r", "--help"}, false, true},
      {{"sha", "--help"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const cli::Run r = cli::run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(has(r.out, "  xpupload sha [--background]"), c.sha) << r.out;
    EXPECT_EQ(has(r.out, "  xpupload put [options]"), c.put) << r.out;
    EXPECT_EQ(has(r.out, "-q, --quiet"), c.put) << r.out;
    EXPECT_TRUE(has(r.out, "--log-level")) << r.out;
  }
}

}  // namespace
