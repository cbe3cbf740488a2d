// xpTextFormat: how the host tool writes sizes, speeds, durations, bars and digests.
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

class xpTextFormat {
 public:
  // 1536 -> "1.5 KiB"; below 1 KiB the plain count with " B".
  static std::string bytes(int64_t n);
  // Bytes per second as "12.3 MiB/s".
  static std::string speed(int64_t bytesPerSecond);
  // Seconds as "m:ss" or "h:mm:ss"; "--:--" when negative (unknown).
  static std::string duration(int64_t seconds);
  // A bar of `width` cells, filled for done/total.
  static std::string bar(int64_t done, int64_t total, int width);
  // Whole percent, 0..100.
  static int percent(int64_t done, int64_t total);
  // "45% 28.8 MiB/64.0 MiB 5.10 MiB/s ETA 0:07" for a transfer or a hashing job (the time
  // left labelled in the language of xpToolText).
  static std::string figures(int64_t done, int64_t total, int64_t bytesPerSecond,
                             int64_t secondsLeft);
  // Lowercase hex of a binary string.
  static std::string hex(const std::string& binary);
  // The last path component, for progress lines.
  static std::string baseName(const std::string& path);
  // At most maxBytes bytes of text without cutting a UTF-8 sequence, "..." marking the cut.
  static std::string fit(const std::string& text, size_t maxBytes);
  // The same keeping the end, "..." marking the cut at the start: for a path, whose last part
  // tells the most ("...2024/IMG_0001.jpg").
  static std::string fitEnd(const std::string& text, size_t maxBytes);
  // Text safe for a terminal or a log file line: control characters (C0, DEL, C1) and bytes
  // that are not valid UTF-8 become \xNN (\n, \r, \t by name); valid UTF-8 stays as it is.
  // Every line the tool writes to a terminal, a pipe or a log goes through it (xpConsole,
  // xpLogSink), so a file name or a server's text can never move the cursor, change the
  // screen or split a line. Applying it twice changes nothing.
  static std::string printable(const std::string& text);
  // True when the text is well-formed UTF-8 (control characters included).
  static bool isUtf8(const std::string& text);
  // "Class::member" out of a compiler's full function signature, for terminal log lines.
  static std::string shortFunction(const std::string& signature);
};
