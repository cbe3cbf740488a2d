// The chaining words h0..h4 after whole blocks are exposed only by OpenSSL's low-level SHA1_*
// API, deprecated in OpenSSL 3 but still the reference wanted here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "support/BlockStateOracle.h"

#include <openssl/sha.h>

namespace {
constexpr size_t kBlock = 524288;
}

std::vector<std::string> blockStateOracle(const std::string& data) {
  std::vector<std::string> list;
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  size_t offset = 0;
  while (offset + kBlock < data.size()) {
    SHA1_Update(&ctx, data.data() + offset, kBlock);
    offset += kBlock;
    const uint32_t words[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
    std::string entry(20, '\0');
    for (int w = 0; w < 5; ++w) {
      for (int b = 0; b < 4; ++b) entry[4 * w + b] = static_cast<char>(words[w] >> (8 * b));
    }
    list.push_back(entry);
  }
  SHA1_Update(&ctx, data.data() + offset, data.size() - offset);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1_Final(digest, &ctx);
  list.emplace_back(reinterpret_cast<char*>(digest), sizeof(digest));
  return list;
}
