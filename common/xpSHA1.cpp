/*
 * Computes SHA-1 over a stream of bytes. The update method feeds whole blocks to a compression
 * function, parks the remainder in buffer_ and counts the input in bits; final pads that
 * remainder, runs the last one or two compressions and leaves the digest for getHash. The function
 * is looked up through compressor in both methods: a back end forced for tests comes first, then
 * the choice made from CPUID. Both back ends take the same arguments and state layout, so either
 * can continue the other's work.
 */
#include "common/xpSHA1.h"

#include <atomic>
#include <cstring>

#include "common/xpSecureWipe.h"

#if defined(__x86_64__) || defined(_M_X64)
#define XP_SHA1_HAVE_SHANI 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u,
                                       0xc3d2e1f0u};

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t loadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void storeBigEndian(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline void storeLittleEndian(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);
// Set only by setBackendForTesting; null means "the CPU's choice".
std::atomic<CompressFn> forcedCompressor{nullptr};

// Leaf 7 is read only once the highest basic leaf is known to reach it; beyond that maximum the
// returned bits would not describe the SHA feature.
bool detectShaNi() {
#if defined(XP_SHA1_HAVE_SHANI)
  // Leaf 1 ECX: SSSE3 (bit 9) and SSE4.1 (bit 19) for the shuffles and extracts; leaf 7
  // EBX bit 29: the SHA instructions themselves.
  unsigned int ecx1 = 0, ebx7 = 0;
#if defined(_MSC_VER)
  int regs[4];
  __cpuid(regs, 0);
  if (regs[0] < 7) return false;
  __cpuid(regs, 1);
  ecx1 = unsigned(regs[2]);
  __cpuidex(regs, 7, 0);
  ebx7 = unsigned(regs[1]);
#else
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  ecx1 = c;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  ebx7 = b;
#endif
  const bool ssse3 = (ecx1 & (1u << 9)) != 0;
  const bool sse41 = (ecx1 & (1u << 19)) != 0;
  const bool sha = (ebx7 & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

}  // namespace

// ---- portable back end ---------------------------------------------------------------------
//
// Fully unrolled; the message schedule lives in a 16-word ring (64 bytes) instead of the
// 80-word expansion, so it stays in registers or L1. Names rotate between rounds instead of
// values: after five rounds a..e are back in their places.

#define XP_W_LOAD(i) (w[(i)] = loadBigEndian(block + 4 * (i)))
// The ring index is t modulo 16, so +13, +8 and +2 reach back 3, 8 and 14 words. For i = 16 this
// mixes w[13], w[8], w[2] and w[0] and overwrites w[0], whose old value was the t-16 word and is
// not needed again.
#define XP_W_NEXT(i) \
  (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

// wi appears exactly once because the arguments passed for it assign to w; a second use would
// advance the schedule twice. Only e and b change, which is why the callers can shift the names by
// one position per round.
#define XP_ROUND(a, b, c, d, e, f, k, wi) \
  e += rol(a, 5) + (f) + (k) + (wi);      \
  b = rol(b, 30);

#define XP_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define XP_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define XP_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

#define XP_R0(a, b, c, d, e, i) XP_ROUND(a, b, c, d, e, XP_CH(b, c, d), 0x5a827999u, XP_W_LOAD(i))
#define XP_R1(a, b, c, d, e, i) XP_ROUND(a, b, c, d, e, XP_CH(b, c, d), 0x5a827999u, XP_W_NEXT(i))
#define XP_R2(a, b, c, d, e, i) \
  XP_ROUND(a, b, c, d, e, XP_PARITY(b, c, d), 0x6ed9eba1u, XP_W_NEXT(i))
#define XP_R3(a, b, c, d, e, i) XP_ROUND(a, b, c, d, e, XP_MAJ(b, c, d), 0x8f1bbcdcu, XP_W_NEXT(i))
#define XP_R4(a, b, c, d, e, i) \
  XP_ROUND(a, b, c, d, e, XP_PARITY(b, c, d), 0xca62c1d6u, XP_W_NEXT(i))

#define XP_FIVE(R, i)      \
  R(a, b, c, d, e, i)      \
  R(e, a, b, c, d, i + 1)  \
  R(d, e, a, b, c, i + 2)  \
  R(c, d, e, a, b, i + 3)  \
  R(b, c, d, e, a, i + 4)

void xpSHA1::compressPortable(uint32_t state[5], const uint8_t* block, size_t count) {
  uint32_t w[16];
  uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4];
  for (; count != 0; --count, block += kBlockSize) {
    uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
    // Rounds 0 to 15 read the block; from 16 on the words come from the ring. Rounds 15 to 19 are
    // spelled out singly because that switch falls inside a group of five, and they continue the
    // same name rotation.
    XP_FIVE(XP_R0, 0)
    XP_FIVE(XP_R0, 5)
    XP_FIVE(XP_R0, 10)
    XP_R0(a, b, c, d, e, 15)
    XP_R1(e, a, b, c, d, 16)
    XP_R1(d, e, a, b, c, 17)
    XP_R1(c, d, e, a, b, 18)
    XP_R1(b, c, d, e, a, 19)
    XP_FIVE(XP_R2, 20)
    XP_FIVE(XP_R2, 25)
    XP_FIVE(XP_R2, 30)
    XP_FIVE(XP_R2, 35)
    XP_FIVE(XP_R3, 40)
    XP_FIVE(XP_R3, 45)
    XP_FIVE(XP_R3, 50)
    XP_FIVE(XP_R3, 55)
    XP_FIVE(XP_R4, 60)
    XP_FIVE(XP_R4, 65)
    XP_FIVE(XP_R4, 70)
    XP_FIVE(XP_R4, 75)
    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
    h4 += e;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
  // The schedule words are message bits; leave none behind on the stack.
  xpSecureWipe(w, sizeof(w));
}

#undef XP_FIVE
#undef XP_R4
#undef XP_R3
#undef XP_R2
#undef XP_R1
#undef XP_R0
#undef XP_MAJ
#undef XP_PARITY
#undef XP_CH
#undef XP_ROUND
#undef XP_W_NEXT
#undef XP_W_LOAD

// ---- back end choice -----------------------------------------------------------------------

bool xpSHA1::shaNiSupported() {
  static const bool supported = detectShaNi();
  return supported;
}

xpSHA1::CompressFn xpSHA1::compressor() {
  if (CompressFn forced = forcedCompressor.load(std::memory_order_acquire)) return forced;
#if defined(XP_SHA1_HAVE_SHANI)
  static const CompressFn chosen = shaNiSupported() ? &compressShaNi : &compressPortable;
  return chosen;
#else
  return &compressPortable;
#endif
}

xpSHA1::Backend xpSHA1::activeBackend() {
  return compressor() == &compressPortable ? Backend::Portable : Backend::ShaNi;
}

bool xpSHA1::setBackendForTesting(Backend backend) {
  switch (backend) {
    case Backend::Auto:
      forcedCompressor.store(nullptr, std::memory_order_release);
      return true;
    case Backend::Portable:
      forcedCompressor.store(&compressPortable, std::memory_order_release);
      return true;
    case Backend::ShaNi:
#if defined(XP_SHA1_HAVE_SHANI)
      if (!shaNiSupported()) return false;
      forcedCompressor.store(&compressShaNi, std::memory_order_release);
      return true;
#else
      return false;
#endif
  }
  return false;
}

// ---- the engine ----------------------------------------------------------------------------

xpSHA1::xpSHA1() { reset(); }

xpSHA1::~xpSHA1() {
  xpSecureWipe(state_, sizeof(state_));
  xpSecureWipe(buffer_, sizeof(buffer_));
  xpSecureWipe(digest_, sizeof(digest_));
}

void xpSHA1::reset() {
  std::memcpy(state_, kInitialState, sizeof(state_));
  count_ = 0;
  std::memset(buffer_, 0, sizeof(buffer_));
  std::memset(digest_, 0, sizeof(digest_));
}

void xpSHA1::update(const void* data, uint32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t left = length;
  // count_ holds bits, so the shift gives bytes: after 100 bytes it is 800, and 800 >> 3 = 100
  // leaves 36 bytes waiting in buffer_. This has to be read before count_ grows on the next line.
  size_t pending = size_t(count_ >> 3) % kBlockSize;
  // Widened before the shift: 536870912 bytes are 2^32 bits, which would wrap to 0 in 32-bit
  // arithmetic.
  count_ += uint64_t(length) << 3;
  const CompressFn compress = compressor();

  if (pending != 0) {
    // With 36 bytes pending and 100 arriving, take is 28: that completes the block, and the other
    // 72 go on as one whole block and 8 left-over bytes.
    const size_t take = left < kBlockSize - pending ? left : kBlockSize - pending;
    std::memcpy(buffer_ + pending, in, take);
    in += take;
    left -= take;
    if (pending + take < kBlockSize) return;
    compress(state_, buffer_, 1);
  }
  // All whole blocks in one call, so a back end can keep the state in registers throughout.
  const size_t blocks = left / kBlockSize;
  if (blocks != 0) {
    compress(state_, in, blocks);
    in += blocks * kBlockSize;
    left -= blocks * kBlockSize;
  }
  // buffer_ is free by now, either from the start or because its block was just compressed, so the
  // tail goes to the front, where the next call's pending count expects it.
  if (left != 0) std::memcpy(buffer_, in, left);
}

void xpSHA1::final() {
  const uint64_t bits = count_;
  size_t pending = size_t(bits >> 3) % kBlockSize;
  const CompressFn compress = compressor();

  buffer_[pending++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte tail is 56 bytes with the marker and fits in this
  // block; a 56-byte tail becomes 57, so the block is zero-filled and compressed and the length
  // goes into a second one.
  if (pending > kBlockSize - 8) {
    std::memset(buffer_ + pending, 0, kBlockSize - pending);
    compress(state_, buffer_, 1);
    pending = 0;
  }
  std::memset(buffer_ + pending, 0, kBlockSize - 8 - pending);
  storeBigEndian(buffer_ + 56, uint32_t(bits >> 32));
  storeBigEndian(buffer_ + 60, uint32_t(bits));
  compress(state_, buffer_, 1);

  // The digest must be taken before the wipe below, which leaves the state at zero rather than at
  // the initial value.
  for (int i = 0; i < 5; ++i) storeBigEndian(digest_ + 4 * i, state_[i]);
  xpSecureWipe(state_, sizeof(state_));
  xpSecureWipe(&count_, sizeof(count_));
  xpSecureWipe(buffer_, sizeof(buffer_));
}

void xpSHA1::getHash(uint8_t* out) const {
  if (out != nullptr) std::memcpy(out, digest_, kDigestSize);
}

void xpSHA1::getState(uint8_t* out, uint64_t* byteCount) const {
  if (out == nullptr) return;
  for (int i = 0; i < 5; ++i) storeLittleEndian(out + 4 * i, state_[i]);
  if (byteCount != nullptr) *byteCount = count_ >> 3;
}

std::string toHex(const void* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  std::string text(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    // High nibble first: the byte 0xa5 gives 'a' from 0xa5 >> 4 = 10 and '5' from the low four
    // bits.
    text[2 * i] = kDigits[in[i] >> 4];
    text[2 * i + 1] = kDigits[in[i] & 0x0f];
  }
  return text;
}
