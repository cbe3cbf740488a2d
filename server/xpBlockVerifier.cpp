// SHA_CTX, SHA1_Init and SHA1_Update are deprecated in OpenSSL 3, but they are the only
// OpenSSL interface that lets a caller set and read the chaining value h0..h4, which block
// verification needs; the EVP interface hides it. The switch must precede every OpenSSL
// header, so it opens this file.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "server/xpBlockVerifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "common/xpSHA1.h"

namespace {

// Decodes the i-th 32-bit word, low byte first: the bytes 01 02 03 04 give 0x04030201. Reading
// through unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher
// bits. The caller must already know that s holds at least 4 * (i + 1) bytes.
uint32_t readWordLe(const std::string& s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + 4 * i;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A context positioned after `priorBytes` bytes whose chaining value is `state` (LE words),
// or a fresh one for an empty state.
bool contextAt(const std::string& state, uint64_t priorBytes, SHA_CTX& ctx) {
  // Needed even when a state follows, because it also clears the buffered-byte count, which the
  // assignments below leave untouched.
  SHA1_Init(&ctx);
  if (state.empty()) return priorBytes == 0;
  // SHA-1 has a chaining value only at 64-byte boundaries, so a state paired with any other
  // position cannot be continued.
  if (state.size() != 20 || priorBytes % 64 != 0) return false;
  ctx.h0 = readWordLe(state, 0);
  ctx.h1 = readWordLe(state, 1);
  ctx.h2 = readWordLe(state, 2);
  ctx.h3 = readWordLe(state, 3);
  ctx.h4 = readWordLe(state, 4);
  // SHA-1 pads with the message length in bits, kept as two 32-bit halves. For priorBytes of
  // 536870912 the product is 2^32, so Nl becomes 0 and Nh becomes 1.
  const uint64_t bits = priorBytes * 8;
  ctx.Nl = static_cast<SHA_LONG>(bits & 0xffffffffu);
  ctx.Nh = static_cast<SHA_LONG>(bits >> 32);
  return true;
}

// The chaining value as a client sends it: h0..h4, each least significant byte first.
std::string stateOf(const SHA_CTX& ctx) {
  std::string out(20, '\0');
  // Inverse of readWordLe: byte b of word i lands at 4 * i + b, so the third byte of h1 is out[6].
  const SHA_LONG words[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>(words[i] >> (8 * b));
  return out;
}

}  // namespace

bool xpBlockVerifier::Stream::begin(const std::string& previousState, uint64_t priorBytes,
                                   size_t len) {
  len_ = len;
  done_ = 0;
  return contextAt(previousState, priorBytes, ctx_);
}

void xpBlockVerifier::Stream::advance(const char* data, size_t available) {
  const size_t upTo = std::min(available, len_) / 64 * 64;
  if (upTo <= done_) return;
  // Whole pieces only, so nothing waits in the context's buffer: one SHA1_Update runs them
  // through the compression in one call (about a tenth cheaper than SHA1_Transform per piece).
  SHA1_Update(&ctx_, data + done_, upTo - done_);
  done_ = upTo;
}

bool xpBlockVerifier::Stream::finish(const char* data, bool last, const std::string& expected) {
  if (expected.size() != 20) return false;
  if (!last) {
    if (len_ % 64 != 0) return false;
    advance(data, len_);
    return CRYPTO_memcmp(stateOf(ctx_).data(), expected.data(), 20) == 0;
  }
  // The context's length count already covers the earlier blocks and the compressed
  // pieces, so the padding ends with the file's total length.
  SHA1_Update(&ctx_, data + done_, len_ - done_);
  unsigned char got[20];
  SHA1_Final(got, &ctx_);
  return CRYPTO_memcmp(got, expected.data(), 20) == 0;
}

bool xpBlockVerifier::verifyBlock(const std::string& previousState, uint64_t priorBytes,
                                  const char* data, size_t len,
                                  const std::string& expectedState) {
  Stream s;
  // The length test comes first, so a block that cannot end on a chaining value is rejected before
  // any hashing.
  return len % 64 == 0 && s.begin(previousState, priorBytes, len) &&
         s.finish(data, false, expectedState);
}

bool xpBlockVerifier::verifyLastBlock(const std::string& previousState, uint64_t priorBytes,
                                      const char* data, size_t len,
                                      const std::string& fileDigest) {
  Stream s;
  return s.begin(previousState, priorBytes, len) && s.finish(data, true, fileDigest);
}

std::vector<std::string> xpBlockVerifier::blockStates(const char* data, size_t len) {
  std::vector<std::string> out;
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  size_t off = 0;
  // The strict comparison leaves a full final block to the digest: 1048576 bytes yield one state,
  // after byte 524288, and then the digest.
  while (len - off > static_cast<size_t>(kBlockSize)) {
    SHA1_Update(&ctx, data + off, static_cast<size_t>(kBlockSize));
    off += static_cast<size_t>(kBlockSize);
    // The state can be read here because the block size is a multiple of 64 and SHA1_Update has
    // left no bytes buffered.
    out.push_back(stateOf(ctx));
  }
  SHA1_Update(&ctx, data + off, len - off);
  unsigned char digest[20];
  SHA1_Final(digest, &ctx);
  out.emplace_back(reinterpret_cast<char*>(digest), 20);
  return out;
}

std::string xpBlockVerifier::sha1(const char* data, size_t len) {
  unsigned char out[20];
  SHA1(reinterpret_cast<const unsigned char*>(data), len, out);
  return std::string(reinterpret_cast<char*>(out), 20);
}

std::string xpBlockVerifier::sha1OfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal that interrupts the read has lost no data, so the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    SHA1_Update(&ctx, buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char out[20];
  SHA1_Final(out, &ctx);
  // A read error partway gives an empty string, not the digest of the part that was read.
  return ok ? std::string(reinterpret_cast<char*>(out), 20) : "";
}

std::string xpBlockVerifier::fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return "";
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return "";
    // The high digit comes first: "4f" gives 4 << 4 | 15, which is 0x4f.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string xpBlockVerifier::normalizeDigest(const std::string& digest) {
  // Length alone decides the form, so 20 characters are taken as raw bytes even if they all look
  // like hex digits.
  if (digest.size() == 20) return digest;
  if (digest.size() == 40) return fromHex(digest);
  return "";
}
