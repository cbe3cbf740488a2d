// Query strings carry host-given values (the client string, digests): escaping must keep
// every byte recoverable and never let a value add a parameter of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/mcpwTypes.h"

namespace {

std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) std::abort();
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string encoded = mcpw::urlEncode(text);
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) std::abort();
      const char h1 = encoded[i + 1], h2 = encoded[i + 2];
      auto lowerHex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'); };
      if (!lowerHex(h1) || !lowerHex(h2)) std::abort();
      i += 2;
    } else if (!unreserved(c)) {
      std::abort();
    }
  }
  if (decode(encoded) != text) std::abort();

  // Split the input into name/value pairs at NUL bytes (names are never empty in the
  // packets); the query must hold exactly one "&" between parameters and one "=" per
  // non-empty value.
  FormFields fields;
  std::string name, value;
  bool inValue = false;
  for (char c : text) {
    if (c == '\0') {
      if (inValue) {
        if (!name.empty()) fields.emplace_back(name, value);
        name.clear();
        value.clear();
      }
      inValue = !inValue;
    } else {
      (inValue ? value : name) += c;
    }
  }
  const std::string query = mcpw::buildQueryString(fields);
  size_t ampersands = 0, equals = 0, expectedEquals = 0;
  for (char c : query) {
    ampersands += c == '&';
    equals += c == '=';
  }
  for (const auto& f : fields) expectedEquals += f.second.empty() ? 0 : 1;
  if (!fields.empty() && ampersands != fields.size() - 1) std::abort();
  if (equals != expectedEquals) std::abort();
  return 0;
}
