// Strict UTF-8 decoding for the one place the library needs a wide path: the configuration
// file on Windows. Stateless; safe from any thread.
#pragma once

#include <string>

// The UTF-16 form of text. Overlong forms, surrogate code points, values above U+10FFFF,
// stray continuation bytes and truncated sequences raise std::range_error("bad conversion"),
// which setIPConfig lets reach the host as the standard library's converters would.
std::u16string xpUtf8ToUtf16(const std::string& text);
