// HashCacheEntry: the tool's hash cache entries as a test forges them: a body (the magic line,
// the fields, the states) closed with the checksum line the tool checks (FNV-1a 64 of every
// byte before it, as 16 hex digits). Written independently of cli/xpHashCache.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace hashcache {

inline std::string sealed(const std::string& body) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char check[32];
  std::snprintf(check, sizeof check, "check %016llx\n", static_cast<unsigned long long>(h));
  return body + check;
}

}  // namespace hashcache
