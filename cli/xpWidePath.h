// xpWidePath: UTF-8 <-> UTF-16 for the Windows wide-character file and console functions.
// Stateless; safe from any thread. Compiled on Windows only.
#pragma once

#ifdef _WIN32
#include <string>

class xpWidePath {
 public:
  // Invalid UTF-8 becomes U+FFFD, so the open fails with "file not found" rather than
  // silently naming another file.
  static std::wstring fromUtf8(const std::string& text);
  static std::string toUtf8(const std::wstring& text);
};
#endif
