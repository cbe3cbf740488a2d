/*
 * Decodes one code point per pass: the lead byte sets how many continuation bytes follow and the
 * smallest value that length may encode, and the checked result is appended as one or two UTF-16
 * units.
 */
#include "common/xpUtf8.h"

#include <cstdint>
#include <stdexcept>

std::u16string xpUtf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      cp = lead & 0x1f, extra = 1, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      cp = lead & 0x0f, extra = 2, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      cp = lead & 0x07, extra = 3, minimum = 0x10000;
    } else {
      throw std::range_error("bad conversion");
    }
    // Checked before the loop reads ahead: with 3 bytes of text, a three-byte lead at index 1
    // needs index 3 and is rejected.
    if (i + extra >= text.size() && extra > 0) throw std::range_error("bad conversion");
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) throw std::range_error("bad conversion");
      cp = (cp << 6) | (next & 0x3f);
    }
    if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      throw std::range_error("bad conversion");
    }
    // U+1F600 becomes 0xf600 after the subtraction; its upper bits 0x3d give 0xd83d and its lower
    // ten bits 0x200 give 0xde00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  return out;
}
