/*
 * Converts between UTF-8 and UTF-16 with the Win32 calls, asking first for the length and then
 * filling a string of that size.
 */
#include "xpWidePath.h"

#ifdef _WIN32
#include <windows.h>

std::wstring xpWidePath::fromUtf8(const std::string& text) {
  // The Win32 call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string xpWidePath::toUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                      nullptr, nullptr);
  return out;
}
#endif
