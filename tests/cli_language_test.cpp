// The xpupload tool's own words follow the locale: with a Chinese one every line it writes
// (help, usage errors, progress, results, summary, failures) is Chinese. The help of one
// command is that command's.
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
  static const std::set<std::string> kept = {
      "xpupload", "sha", "put", "libcurl", "OpenSSL", "KiB", "MiB", "GiB", "startCalcSHA",
      "stderr", "stdout", "none", "error", "info", "dev", "en", "zh", "https", "Ctrl"};
  std::string rest = line;
  const std::string system = std::strerror(ENOENT);
  for (size_t at; (at = rest.find(system)) != std::string::npos;) rest.erase(at, system.size());
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    const bool starts = i == 0 || !isWordChar(rest[i - 1]);
    if (c == '/' || (c == '-' && starts)) {
      // A path, an address's path part or an option: up to the next space or bracket.
      while (i < rest.size() && rest[i] != ' ' && static_cast<unsigned char>(rest[i]) < 0x80 &&
             rest[i] != ')' && rest[i] != ']' && rest[i] != '|') {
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
    i = end;
    bool lower = false, letters = true, hex = word.size() == 40;
    for (char w : word) {
      lower = lower || std::islower(static_cast<unsigned char>(w));
      letters = letters && std::isalpha(static_cast<unsigned char>(w));
      hex = hex && std::isxdigit(static_cast<unsigned char>(w));
    }
    if (word.size() >= 3 && letters && lower && !hex && kept.count(word) == 0) return word;
  }
  return std::string();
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
