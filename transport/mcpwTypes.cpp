/*
 * Compares header names without regard to case and turns form fields into a query string; names
 * and values are encoded before the separators go in, so an '&' inside a value becomes %26 and
 * cannot split the field.
 */
#include "transport/mcpwTypes.h"

#include <cctype>

namespace mcpw {

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  // Equal up to the shorter length: "Accept" sorts before "accept-encoding", while "ETag" and
  // "etag" are one map key.
  return a.size() < b.size();
}

std::string urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

std::string buildQueryString(const FormFields& fields) {
  std::string query;
  for (const auto& field : fields) {
    // Tests the output, not the position: a leading field with empty name and value leaves no
    // stray '&'.
    if (!query.empty()) query.push_back('&');
    query += urlEncode(field.first);
    if (!field.second.empty()) {
      query.push_back('=');
      query += urlEncode(field.second);
    }
  }
  return query;
}

}  // namespace mcpw
