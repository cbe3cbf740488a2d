// Windows paths of the library: the configuration file <configPath>\uploadSDK.conf is written
// through UTF-16, so a directory name with any Unicode character works, and a configPath that
// is not UTF-8 raises std::range_error("bad conversion"), the one exception a host can see;
// the C interface returns XPUPLOAD_E_BAD_CONVERSION instead.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CoreFixture.h"
#include "support/xpCTableHost.h"
#include "xpRESTfulSDK.h"
#include "xpupload.h"

namespace {

std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      &out[0], n);
  return out;
}

// The file's bytes read through its UTF-16 name; "<missing>" when it cannot be opened.
std::string readWide(const std::wstring& path) {
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return "<missing>";
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) out.append(buffer, n);
  std::fclose(in);
  return out;
}

class WindowsPathsTest : public CoreFixture {
 protected:
  xpRESTfulSDK* sdk() { return xpUploadSingleton<xpRESTfulSDK>::sharedInstance(); }

  // A fresh directory below the fixture's, named by UTF-8 text, made through its UTF-16 name.
  std::string makeDir(const std::string& utf8Name) {
    const std::string path = dir_.path() + "\\" + utf8Name;
    EXPECT_TRUE(CreateDirectoryW(wide(path).c_str(), nullptr)) << path;
    return path;
  }
};

TEST_F(WindowsPathsTest, ConfigFileInDirectoriesWithNonAsciiNames) {
  struct Case {
    const char* label;
    const char* dirName;  // UTF-8
  };
  const Case cases[] = {
      {"latin accents and a space", "donn\xc3\xa9" "es \xc3\xa9t\xc3\xa9"},
      {"CJK", "\xe4\xb8\x8a\xe4\xbc\xa0\xe9\x85\x8d\xe7\xbd\xae"},
      {"outside the BMP (a surrogate pair in UTF-16)", "emoji \xf0\x9f\x93\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = makeDir(c.dirName);
    delegate_ = initCore(dir);
    sdk()->setIPConfig("host=1.2.3.4\nport=443", "ignored");
    EXPECT_EQ(readWide(wide(dir + "\\uploadSDK.conf")), "host=1.2.3.4\nport=443");
    sdk()->setIPConfig("second", "");
    EXPECT_EQ(readWide(wide(dir + "\\uploadSDK.conf")), "second");
  }
}

TEST_F(WindowsPathsTest, TrailingSeparatorNamesTheSameFile) {
  const std::string dir = makeDir("trailing");
  delegate_ = initCore(dir + "\\");
  sdk()->setIPConfig("text", "");
  // <dir>\\uploadSDK.conf: the doubled separator is one to Windows.
  EXPECT_EQ(readWide(wide(dir + "\\uploadSDK.conf")), "text");
}

TEST_F(WindowsPathsTest, InvalidUtf8ConfigPathThrowsBadConversion) {
  const struct {
    const char* label;
    std::string path;
  } cases[] = {
      {"lone continuation byte", dir_.path() + "\\bad\x80name"},
      {"truncated sequence at the end", dir_.path() + "\\bad\xe4\xb8"},
      {"overlong slash", dir_.path() + "\\bad\xc0\xafname"},
      {"UTF-16 surrogate encoded in UTF-8", dir_.path() + "\\bad\xed\xa0\x80"},
      {"Latin-1 byte", dir_.path() + "\\caf\xe9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    delegate_ = initCore(c.path);
    try {
      sdk()->setIPConfig("text", "");
      ADD_FAILURE() << "no exception";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
}

// Nothing thrown crosses the C interface: the same paths give a status code.
TEST_F(WindowsPathsTest, TheCInterfaceAnswersBadConversionWithAStatus) {
  static auto* kept = new std::vector<std::shared_ptr<TestDelegate>>();
  kept->push_back(delegate_);  // the C table points at it for the rest of the process
  const xpupload_callbacks table = xpCTableFor(delegate_.get());
  for (const std::string& bad : {dir_.path() + "\\bad\x80name", dir_.path() + "\\caf\xe9"}) {
    ASSERT_EQ(xpupload_init(bad.c_str(), "", "", "", "", 0, &table), XPUPLOAD_OK);
    EXPECT_EQ(xpupload_set_ip_config("text", ""), XPUPLOAD_E_BAD_CONVERSION);
  }
  const std::string good = makeDir("配置");
  ASSERT_EQ(xpupload_init(good.c_str(), "", "", "", "", 0, &table), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_set_ip_config("c text", nullptr), XPUPLOAD_OK);
  EXPECT_EQ(readWide(wide(good + "\\uploadSDK.conf")), "c text");
}

}  // namespace
