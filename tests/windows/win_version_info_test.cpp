// The version resources of xpupload.dll and xpupload.exe as Windows reads them
// (GetFileVersionInfo, as Explorer's file properties and installers do): the product's name
// and the version the loaded library reports about itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/xpupload.h"

namespace {

// The folder of this test program: bin/, where the DLL and the tool are built too.
std::wstring binFolder() {
  std::vector<wchar_t> path(MAX_PATH * 4);
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring p(path.data(), n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

struct VersionInfo {
  std::vector<char> data;
  bool read(const std::wstring& file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return false;
    data.resize(size);
    return GetFileVersionInfoW(file.c_str(), 0, size, data.data()) != 0;
  }
  std::string text(const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr)
      return "<missing>";
    std::wstring w(value);
    return std::string(w.begin(), w.end());  // the values are ASCII
  }
  const VS_FIXEDFILEINFO* fixed() {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length)) return nullptr;
    return length >= sizeof *info ? info : nullptr;
  }
};

struct Module {
  const wchar_t* file;
  const char* originalName;
  DWORD fileType;
};

TEST(WinVersionInfo, DllAndToolCarryTheLibrarysVersionAndTheProductName) {
  const std::string version = xpupload_version_string();
  const uint32_t api = xpupload_api_version();
  ASSERT_FALSE(version.empty());
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(3, sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch)) << version;
  for (const Module& m : {Module{L"xpupload.dll", "xpupload.dll", DWORD(VFT_DLL)},
                          Module{L"xpupload.exe", "xpupload.exe", DWORD(VFT_APP)}}) {
    SCOPED_TRACE(m.originalName);
    VersionInfo info;
    ASSERT_TRUE(info.read(binFolder() + m.file)) << "no version resource";
    EXPECT_EQ("xpupload", info.text(L"ProductName"));
    EXPECT_EQ(version, info.text(L"FileVersion"));
    EXPECT_EQ(version, info.text(L"ProductVersion"));
    EXPECT_EQ(m.originalName, info.text(L"OriginalFilename"));
    EXPECT_NE("<missing>", info.text(L"FileDescription"));
    const VS_FIXEDFILEINFO* fixed = info.fixed();
    ASSERT_NE(nullptr, fixed);
    EXPECT_EQ(DWORD(VS_FFI_SIGNATURE), fixed->dwSignature);
    EXPECT_EQ((major << 16) | minor, fixed->dwFileVersionMS);
    EXPECT_EQ(patch << 16, fixed->dwFileVersionLS);
    EXPECT_EQ((major << 16) | minor, fixed->dwProductVersionMS);
    EXPECT_EQ(m.fileType, fixed->dwFileType);
  }
  // The C interface's major is the library's major.
  EXPECT_EQ(major, api >> 16);
}

}  // namespace
