#include "xpTextFormat.h"

#include <cstdio>

std::string xpTextFormat::bytes(int64_t n) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024.0 && u < 4) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 10.0 ? "%.2f %s" : "%.1f %s", v, units[u]);
  return buf;
}

std::string xpTextFormat::speed(int64_t bytesPerSecond) {
  return bytes(bytesPerSecond < 0 ? 0 : bytesPerSecond) + "/s";
}

std::string xpTextFormat::duration(int64_t seconds) {
  if (seconds < 0) return "--:--";
  char buf[32];
  if (seconds >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return buf;
}

int xpTextFormat::percent(int64_t done, int64_t total) {
  if (total <= 0) return done > 0 ? 100 : 0;
  if (done <= 0) return 0;
  if (done >= total) return 100;
  return static_cast<int>(done * 100 / total);
}

std::string xpTextFormat::bar(int64_t done, int64_t total, int width) {
  if (width < 1) return std::string();
  int filled = width;
  if (total > 0 && done < total) {
    filled = done <= 0 ? 0 : static_cast<int>(static_cast<double>(done) / total * width);
  }
  return std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.');
}

std::string xpTextFormat::figures(int64_t done, int64_t total, int64_t bytesPerSecond,
                                  int64_t secondsLeft) {
  return std::to_string(percent(done, total)) + "% " + bytes(done) + "/" + bytes(total) + " " +
         speed(bytesPerSecond) + " ETA " + duration(secondsLeft);
}

std::string xpTextFormat::hex(const std::string& binary) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(binary.size() * 2);
  for (unsigned char c : binary) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string xpTextFormat::baseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string xpTextFormat::fit(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  if (maxBytes <= 3) return text.substr(0, maxBytes);
  size_t cut = maxBytes - 3;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}
