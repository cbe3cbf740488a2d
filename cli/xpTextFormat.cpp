/*
 * Turns numbers, digests, paths and raw bytes into short text for the tool's output. The progress
 * line is built in layers: figures() joins percent(), bytes(), speed() and duration(), and speed()
 * itself goes through bytes(). The trimming functions count bytes, not screen columns, and
 * printable() and isUtf8() share one UTF-8 decoder that differs between them only in how it treats
 * C1 controls. No state is kept here, but figures() takes its label from the language set in
 * xpToolText.
 */
#include "xpTextFormat.h"

#include <cstdio>

#include "xpToolText.h"

std::string xpTextFormat::bytes(int64_t n) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  int u = 0;
  // The limit on u keeps the index inside units, so sizes past TiB just grow: 2^50 bytes print as
  // "1024.0 TiB". 1536 is divided once and prints as "1.50 KiB".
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
    // 3725 seconds give "1:02:05": 3725 / 3600 is 1, 3725 / 60 % 60 is 2, and 5 are left over.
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
  // The division truncates, so 999 of 1000 shows 99 and 100 is kept for a finished job.
  return static_cast<int>(done * 100 / total);
}

std::string xpTextFormat::bar(int64_t done, int64_t total, int width) {
  if (width < 1) return std::string();
  // Stays full when the total is zero or less or done has reached it. The clamping keeps filled
  // within 0..width, since a negative count cast to size_t would ask for a huge string. 3 of 8 in
  // 10 cells is 3.75, cut to 3 marks.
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
         speed(bytesPerSecond) + " " + xpToolText::say(xpText::figuresLeft) + " " + duration(secondsLeft);
}

std::string xpTextFormat::hex(const std::string& binary) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(binary.size() * 2);
  // Unsigned, because a byte from 0x80 up in a signed char would give a negative index after the
  // shift.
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
  // text[cut] is the first byte dropped. With "abécdefg" (9 bytes) and a limit of 6, cut starts at
  // 3, inside the two-byte é, and moves back to 2, giving "ab...".
  size_t cut = maxBytes - 3;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

std::string xpTextFormat::fitEnd(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const size_t keep = maxBytes > 3 ? maxBytes - 3 : 0;
  // "photos/IMG_0001.jpg" (19 bytes) with a limit of 15 keeps 12 bytes from offset 7:
  // "...IMG_0001.jpg".
  size_t from = text.size() - keep;
  // Step forward over UTF-8 continuation bytes so no character is split.
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return (maxBytes >= 3 ? "..." : "") + text.substr(from);
}

namespace {

// Length of the valid UTF-8 sequence at text[i] (2 to 4), or 0 when there is none; C1
// control characters (U+0080..U+009F) count as none unless allowC1.
size_t utf8SequenceAt(const std::string& text, size_t i, bool allowC1) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text counts as invalid.
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  // U+0080..U+009F are control characters too.
  if (!allowC1 && lead == 0xC2 && at(i + 1) <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string xpTextFormat::printable(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash passes unchanged, which is why a second pass leaves the escapes of the first
    // alone.
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = utf8SequenceAt(text, i, false);
      if (n > 0) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
    // A bad sequence is escaped one byte at a time and decoding resumes at the next byte, so a
    // valid character after a broken one survives. U+0085 (C2 85) comes out as "\xc2\x85".
    ++i;
  }
  return out;
}

bool xpTextFormat::isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8SequenceAt(text, i, true);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string xpTextFormat::shortFunction(const std::string& signature) {
  // Cutting at the first parenthesis keeps spaces in the parameter list out of the search: "void
  // A::b(int x)" gives "A::b".
  const size_t paren = signature.find('(');
  const std::string head = signature.substr(0, paren);
  const size_t space = head.rfind(' ');
  const std::string name = space == std::string::npos ? head : head.substr(space + 1);
  return name.empty() ? signature : name;
}
