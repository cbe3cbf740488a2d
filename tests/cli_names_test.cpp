// File names from outside reach the terminal only escaped: a name with an escape sequence,
// a title-setting OSC, CR, BS, a newline or bytes that are not UTF-8 must not move the cursor,
// clear the screen or split a line, in plain output, on a terminal (a pseudo-terminal here)
// and in --json, on stdout and on stderr. JSON carries every name losslessly.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/CliRun.h"
#include "support/TempDir.h"
#include "support/TerminalRun.h"

namespace {

using cli::has;

struct Hostile {
  const char* label;
  std::string name;
  std::string shown;  // how the tool must print it
};

const std::vector<Hostile>& hostileNames() {
  static const std::vector<Hostile> names = {
      {"clear screen", "clear\x1b[2Jscreen", "clear\\x1b[2Jscreen"},
      {"window title", "title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
      {"carriage return", "cr\rback", "cr\\rback"},
      {"backspace", "bs\x08\x08x", "bs\\x08\\x08x"},
      {"newline", "new\nline", "new\\nline"},
      {"not UTF-8", "bad\xff\xfe", "bad\\xff\\xfe"},
      {"C1 CSI", "c1\xc2\x9b" "31m", "c1\\xc2\\x9b31m"},
  };
  return names;
}

// The first byte that a terminal would take as a control, or -1: anything below 0x20 but
// the line feed, DEL, a C1 control (U+0080..U+009F) or bytes that are not UTF-8.
long firstRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
      ++i;
      continue;
    }
    if (c < 0x80) return static_cast<long>(i);
    size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    if (length == 0 || i + length > text.size()) return static_cast<long>(i);
    uint32_t cp = c & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return static_cast<long>(i);
      cp = (cp << 6) | (cc & 0x3f);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ||
        (cp >= 0x80 && cp <= 0x9f)) {
      return static_cast<long>(i);
    }
    i += length;
  }
  return -1;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void expectNoRawControl(const std::string& text, const char* stream) {
  const long at = firstRawControl(text);
  EXPECT_EQ(at, -1) << stream << " has a raw control byte at " << at << ":\n" << text;
}

class CliNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int64_t size = 1000;
    for (const Hostile& h : hostileNames()) {
      files_.push_back(dir_.writeFileOfSize(h.name, size));
      size += 1000;  // distinct contents, so each file is stored on its own
    }
    missing_ = dir_.filePath("gone\x1b[2J\xff");
  }
  std::vector<std::string> putArgs(std::vector<std::string> options) const {
    options.insert(options.begin(), "put");
    options.insert(options.end(), files_.begin(), files_.end());
    options.push_back(missing_);
    return options;
  }
  TempDir dir_;
  std::vector<std::string> files_;
  std::string missing_;  // fails while listing: its name is in a failure line and the summary
};

TEST_F(CliNamesTest, PlainOutputShowsEveryNameEscaped) {
  const cli::Run put = cli::run(putArgs({}));
  EXPECT_EQ(put.exitCode, 1) << put.describe();
  expectNoRawControl(put.out, "stdout");
  expectNoRawControl(put.err, "stderr");
  for (const Hostile& h : hostileNames()) {
    SCOPED_TRACE(h.label);
    EXPECT_TRUE(has(put.out, h.shown + ": uploaded ")) << put.out;
    EXPECT_TRUE(has(put.out, h.shown + ": verified")) << put.out;
  }
  EXPECT_TRUE(has(put.err, "gone\\x1b[2J\\xff: FAILED: cannot open")) << put.err;  // failures: stderr
  EXPECT_TRUE(has(put.out, "  " + dir_.path() + "/gone\\x1b[2J\\xff: cannot open")) << put.out;

  // sha heads each list with the name, and names the one it cannot hash on stderr.
  std::vector<std::string> sha{"sha", files_[0], files_[5], missing_};
  const cli::Run hashed = cli::run(sha);
  EXPECT_EQ(hashed.exitCode, 1) << hashed.describe();
  expectNoRawControl(hashed.out, "sha stdout");
  expectNoRawControl(hashed.err, "sha stderr");
  EXPECT_TRUE(has(hashed.out, "# " + dir_.path() + "/clear\\x1b[2Jscreen\n")) << hashed.out;
  EXPECT_TRUE(has(hashed.err, "gone\\x1b[2J\\xff")) << hashed.err;
}

// On a terminal the tool draws its own lines with "\r\033[K" and "\033[1A" and nothing else.
TEST_F(CliNamesTest, OnATerminalOnlyTheToolsOwnLineControlsReachTheScreen) {
  // Slow answers keep the files in flight long enough for their progress lines to be drawn.
  const terminal::Run r =
      terminal::run(XPUPLOAD_CLI_PATH, putArgs({"--jobs", "8", "--embedded-delay-ms", "150"}),
                    {"LANG=C", "LC_ALL=", "LC_MESSAGES="});
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  std::string rest = r.screen;
  for (const std::string own : {"\r\x1b[K", "\x1b[1A"}) {
    for (size_t at = rest.find(own); at != std::string::npos; at = rest.find(own, at)) {
      rest.erase(at, own.size());
    }
  }
  expectNoRawControl(rest, "the terminal");
  EXPECT_TRUE(has(r.screen, "\r\x1b[K")) << "no live progress was drawn";
  // A progress line names the file being hashed or uploaded: seen escaped, never raw.
  EXPECT_TRUE(has(rest, "clear\\x1b[2Jscreen [") || has(rest, "clear\\x1b[2Jscreen hashing"))
      << rest;
  EXPECT_TRUE(has(rest, "summary: 8 file(s), 7 uploaded, 1 failed")) << rest;
}

TEST_F(CliNamesTest, JsonCarriesEveryNameLosslesslyAndTheRunGoesOn) {
  const cli::Run r = cli::run(putArgs({"--json"}));
  EXPECT_EQ(r.exitCode, 1) << r.describe();
  expectNoRawControl(r.out, "stdout");
  expectNoRawControl(r.err, "stderr");
  std::vector<std::string> uploaded;
  bool summary = false;
  for (const nlohmann::json& e : cli::events(r.out)) {
    ASSERT_TRUE(e.is_object()) << r.out;
    // Exact when UTF-8 (JSON escapes the controls); otherwise the bytes are in fileHex.
    const std::string name =
        e.contains("fileHex") ? fromHex(e.value("fileHex", "")) : e.value("file", "");
    const std::string kind = e.value("event", "");
    if (kind == "result" && e.value("code", -1) == 0) uploaded.push_back(name);
    if (kind == "summary") {
      summary = true;
      ASSERT_EQ(e["failures"].size(), 1u) << e.dump();
      const nlohmann::json& f = e["failures"][0];
      EXPECT_EQ(f.value("file", ""), dir_.path() + "/gone\\x1b[2J\\xff");
      EXPECT_EQ(fromHex(f.value("fileHex", "")), missing_) << f.dump();
    }
  }
  EXPECT_TRUE(summary) << r.out;
  std::vector<std::string> want(files_.begin(), files_.end());
  std::sort(want.begin(), want.end());
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, want);
}

}  // namespace
