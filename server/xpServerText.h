// Strict readers for the decimal and JSON numbers of requests and command lines, shared by
// the reference server's units: anything but an exact integer is refused, never rounded.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xpJson.h"

// The whole text as a signed 64-bit decimal; false for empty text, a "+", spaces or junk.
inline bool xpParseInt64(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Digits only, at least one and at most maxDigits.
inline bool xpIsDecimal(const std::string& text, size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A JSON number that is an exact integer (offsets, ids): fractions and huge values fail.
inline bool xpJsonInt(const xpJson& v, int64_t& out) {
  if (!v.isNumber()) return false;
  const double d = v.numberValue();
  if (!(d >= -9.0e15 && d <= 9.0e15)) return false;
  out = v.int64Value();
  return static_cast<double>(out) == d;
}
