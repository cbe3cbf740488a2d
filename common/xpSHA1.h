// xpSHA1: the SHA-1 engine behind the block state lists. Besides the ordinary digest it hands
// out the chaining state after any whole number of 64-byte blocks, which is what the upload
// server checks each 512 KiB block against.
//
// Byte orders differ on purpose: getState writes the five chaining words least significant
// byte first (the server's form), getHash writes the standard big-endian digest.
//
// One object is used by one thread at a time; separate objects are independent. The
// compression runs on the x86 SHA extensions when the CPU has them (decided once per process)
// and on a portable unrolled version otherwise; both produce the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class xpSHA1 {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr size_t kBlockSize = 64;

  enum class Backend {
    Auto,      // SHA extensions when the CPU has them, portable otherwise
    Portable,  // plain C++, any CPU
    ShaNi,     // x86 SHA extensions (SHA-NI)
  };

  xpSHA1();
  ~xpSHA1();
  xpSHA1(const xpSHA1&) = delete;
  xpSHA1& operator=(const xpSHA1&) = delete;

  // Back to the FIPS 180-4 initial value with nothing absorbed.
  void reset();
  // Absorbs length bytes. Whole blocks are compressed straight from data; only a trailing
  // partial block is copied into the object.
  void update(const void* data, uint32_t length);
  // Pads, stores the digest and wipes state, count and buffer. Call reset before reuse.
  void final();
  // The 20-byte digest stored by final.
  void getHash(uint8_t* out) const;
  // The five chaining words, each least significant byte first, into out (20 bytes), and the
  // number of bytes absorbed into *byteCount (when given). Does nothing when out is null.
  // Exact only at a 64-byte boundary; mid-block bytes are not yet in the words.
  void getState(uint8_t* out, uint64_t* byteCount) const;

  // Whether this CPU can run the SHA-NI back end.
  static bool shaNiSupported();
  // The back end that new compressions use.
  static Backend activeBackend();
  // Forces a back end for tests and benchmarks (Auto restores the CPU's choice). Returns false,
  // changing nothing, when ShaNi is asked for on a CPU without it. Not for use while another
  // thread is hashing.
  static bool setBackendForTesting(Backend backend);

 private:
  using CompressFn = void (*)(uint32_t state[5], const uint8_t* blocks, size_t count);

  static CompressFn compressor();
  static void compressPortable(uint32_t state[5], const uint8_t* blocks, size_t count);
  // Defined in xpSHA1_shani.cpp, the one unit built with the SHA instruction flags; present
  // only on x86-64.
  static void compressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count);

  uint32_t state_[5];
  uint64_t count_;  // bits absorbed so far
  uint8_t buffer_[kBlockSize];
  uint8_t digest_[kDigestSize];
};

// Lowercase hexadecimal text of length bytes, two digits per byte, in byte order.
std::string toHex(const void* bytes, size_t length);
inline std::string toHex(const std::string& bytes) { return toHex(bytes.data(), bytes.size()); }
