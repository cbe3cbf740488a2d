// The SHA-NI compression of xpSHA1. This is the only unit built with -msha -msse4.1 -mssse3,
// and it runs only after xpSHA1 has checked the CPU. Keep it free of calls into inline
// library code (std::, the rest of the project): such code would be compiled with the SHA
// flags here and the linker could pick that copy for every caller.
#include "common/xpSHA1.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <utility>

#if defined(_MSC_VER)
#define XP_FORCE_INLINE __forceinline
#else
#define XP_FORCE_INLINE inline __attribute__((always_inline))
#endif

namespace {

// Register layout used by the SHA instructions: abcd holds a in the highest 32-bit lane down to
// d in the lowest; e rides in the highest lane of the message vector of the next four rounds
// (sha1nexte adds rol(e, 30) there). A message vector holds w[t] in the highest lane down to
// w[t+3] in the lowest.
struct Lanes {
  __m128i abcd;
  __m128i previous;  // abcd before the last four rounds: source of the next e
  __m128i msg[4];    // ring of the last sixteen schedule words
};

// Rounds 4G .. 4G+3. G is a template argument because the round function selector of
// sha1rnds4 must be an immediate.
template <int G>
XP_FORCE_INLINE void fourRounds(Lanes& s, __m128i firstE) {
  constexpr int cur = G % 4;
  if constexpr (G >= 4) {
    // w[t] = rol1(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16]) for four t at once; msg1 does the
    // t-16/t-14 part, msg2 the t-3 part including the dependency inside the vector.
    s.msg[cur] = _mm_sha1msg2_epu32(
        _mm_xor_si128(_mm_sha1msg1_epu32(s.msg[cur], s.msg[(G + 1) % 4]), s.msg[(G + 2) % 4]),
        s.msg[(G + 3) % 4]);
  }
  __m128i wPlusE;
  if constexpr (G == 0) {
    wPlusE = _mm_add_epi32(firstE, s.msg[0]);
  } else {
    wPlusE = _mm_sha1nexte_epu32(s.previous, s.msg[cur]);
  }
  s.previous = s.abcd;
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, wPlusE, G / 5);
}

template <int... G>
XP_FORCE_INLINE void eightyRounds(Lanes& s, __m128i firstE, std::integer_sequence<int, G...>) {
  (fourRounds<G>(s, firstE), ...);
}

}  // namespace

void xpSHA1::compressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count) {
  // Reverses all sixteen bytes: big-endian words become host words and w[t] lands in the
  // highest lane.
  const __m128i kReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

  Lanes s;
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; count != 0; --count, blocks += kBlockSize) {
    const __m128i abcdIn = s.abcd;
    const __m128i eIn = e;
    for (int i = 0; i < 4; ++i) {
      s.msg[i] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), kReverse);
    }
    eightyRounds(s, eIn, std::make_integer_sequence<int, 20>());
    e = _mm_sha1nexte_epu32(s.previous, eIn);
    s.abcd = _mm_add_epi32(s.abcd, abcdIn);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(s.abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#endif
