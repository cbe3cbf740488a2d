// xpBlockVerifier: checks one 512 KiB block of an upload against the client's SHA-1 block
// states, so the server stores only bytes that provably belong to the announced file.
//
// A client's state list holds, for each block but the last, the SHA-1 chaining value after
// that block (words h0..h4, each least significant byte first), and the file's digest last.
// Block i is good when compressing it from the state after block i-1 (the SHA-1 initial
// value for block 0) gives state i; the last block must instead finish, with the file's
// total length, to the digest. Once every block passed, the chain runs from the initial
// value to the digest, so the stored file has that digest without hashing it again.
//
// Stateless; every function is safe to call from any thread.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class xpBlockVerifier {
 public:
  static constexpr int64_t kBlockSize = 524288;

  // Verifies one block while it arrives, so that hashing overlaps the transfer instead of
  // following it. One object per block; not synchronised.
  class Stream {
   public:
    // Starts a block of `len` bytes after `priorBytes` bytes of the file (a multiple of 64)
    // from `previousState` (empty for block 0). False when the state is malformed.
    bool begin(const std::string& previousState, uint64_t priorBytes, size_t len);
    // `data` holds the block's first `available` bytes (it may grow and move between
    // calls); compresses each whole 64-byte piece not yet compressed.
    void advance(const char* data, size_t available);
    // With all `len` bytes at `data`: true when the block ends at `expected`, a chaining
    // state, or for the file's last block (`last`) the digest over the total length.
    bool finish(const char* data, bool last, const std::string& expected);

   private:
    SHA_CTX ctx_{};
    size_t len_ = 0;
    size_t done_ = 0;  // bytes compressed so far
  };

  // A middle block that starts after `priorBytes` bytes of the file: `previousState` is the
  // 20-byte state after the block before (empty for block 0, whose priorBytes is 0); both
  // priorBytes and `len` must be multiples of 64.
  static bool verifyBlock(const std::string& previousState, uint64_t priorBytes,
                          const char* data, size_t len, const std::string& expectedState);
  // The last block, which starts after `priorBytes` bytes of the file (a multiple of 64).
  static bool verifyLastBlock(const std::string& previousState, uint64_t priorBytes,
                              const char* data, size_t len, const std::string& fileDigest);

  // The client's state list for a whole file in memory: the state after every block but
  // the last, then the digest (one entry for an empty file). For tests and tools.
  static std::vector<std::string> blockStates(const char* data, size_t len);

  // The ordinary SHA-1 digest (20 raw bytes) of a buffer, and of a file ("" if unreadable).
  static std::string sha1(const char* data, size_t len);
  static std::string sha1OfFile(const std::string& path);

  // The bytes of even-length hex text; "" for anything else.
  static std::string fromHex(const std::string& hex);
  // A digest given as 20 raw bytes or as 40 hex digits, as raw bytes ("" if neither).
  static std::string normalizeDigest(const std::string& digest);
};
