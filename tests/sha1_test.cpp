// xpSHA1: FIPS 180-4 vectors, the block state lists the upload server expects, and an
// independent oracle (OpenSSL's own SHA-1 chaining words) for both compression back ends.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/xpSHA1.h"
#include "support/BlockStateOracle.h"

namespace {

// Checks the xpSHA1 engine against published digests, known block state lists and an independent
// oracle. blockStates drives one engine over a buffer in pieces and keeps a 20-byte entry per
// block: the raw chaining state while more data follows, the finished digest for the last block.
// The parameterised cases go through a fixture that forces one back end before the body and
// returns to Auto afterwards, because the choice belongs to the class and not to an engine object.
// The remaining cases run on whatever Auto picks and pin down the engine's edge behaviour.
constexpr size_t kBlock = 524288;

// The block state list of data, feeding the engine in pieces of at most pieceSize bytes:
// the loop the hashing service runs over a file.
std::vector<std::string> blockStates(const std::string& data, size_t pieceSize) {
  std::vector<std::string> list;
  xpSHA1 sha;
  uint8_t out[xpSHA1::kDigestSize];
  // The block loop would not run at all for an empty file, yet the list must still hold one entry:
  // the digest of no bytes.
  if (data.empty()) {
    sha.final();
    sha.getHash(out);
    list.emplace_back(reinterpret_cast<char*>(out), sizeof(out));
    return list;
  }
  // The engine is not reset between blocks, so each entry covers the data from offset 0 up to the
  // end of its block.
  for (size_t offset = 0; offset < data.size(); offset += kBlock) {
    // With >=, a size that is an exact multiple ends in a digest and not in a state: for 1048576
    // bytes, offset 524288 is already the last block.
    const bool last = offset + kBlock >= data.size();
    const size_t blockSize = last ? data.size() - offset : kBlock;
    for (size_t done = 0; done < blockSize;) {
      // Clipping to the block end makes getState run exactly on a block boundary. With 63-byte
      // pieces, 8322 of them give 524286 bytes and the final piece shrinks to 2. A pieceSize of 0
      // would never advance.
      const size_t piece = std::min(pieceSize, blockSize - done);
      sha.update(data.data() + offset + done, static_cast<uint32_t>(piece));
      done += piece;
    }
    if (last) {
      sha.final();
      sha.getHash(out);
    } else {
      uint64_t absorbed = 0;
      sha.getState(out, &absorbed);
      // The count runs from the start of the data, not from the start of this block.
      EXPECT_EQ(absorbed, offset + kBlock);
    }
    list.emplace_back(reinterpret_cast<char*>(out), sizeof(out));
  }
  return list;
}

// The fixed seed yields the same bytes on each run, so a failure can be repeated.
std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  return data;
}

// Hashes in a single update; the length is narrowed to 32 bits, so data has to stay below 4 GiB.
std::string digestOf(const std::string& data) {
  xpSHA1 sha;
  sha.update(data.data(), static_cast<uint32_t>(data.size()));
  sha.final();
  uint8_t out[xpSHA1::kDigestSize];
  sha.getHash(out);
  return toHex(out, sizeof(out));
}

// The result becomes part of the generated test names, so it must stay alphanumeric.
const char* backendName(xpSHA1::Backend backend) {
  return backend == xpSHA1::Backend::ShaNi ? "ShaNi" : "Portable";
}

// Every case runs once per back end; the SHA-NI run is skipped on CPUs without it.
class Sha1Backends : public ::testing::TestWithParam<xpSHA1::Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == xpSHA1::Backend::ShaNi && !xpSHA1::shaNiSupported()) {
      GTEST_SKIP() << "CPU has no SHA extensions";
    }
    // A fatal failure here keeps the test body from running, so no case reports results for the
    // wrong back end.
    ASSERT_TRUE(xpSHA1::setBackendForTesting(GetParam()));
    ASSERT_EQ(xpSHA1::activeBackend(), GetParam());
  }
  void TearDown() override { xpSHA1::setBackendForTesting(xpSHA1::Backend::Auto); }
};

INSTANTIATE_TEST_SUITE_P(, Sha1Backends,
                         ::testing::Values(xpSHA1::Backend::Portable, xpSHA1::Backend::ShaNi),
                         [](const auto& info) { return std::string(backendName(info.param)); });

TEST_P(Sha1Backends, Fips180Vectors) {
  struct Case {
    const char* name;
    std::string input;
    const char* digest;
  };
  // The 56-byte input needs a second block for its padding: 56 + 1 + 8 = 65 bytes, one more than a
  // block holds.
  const Case cases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digestOf(c.input), c.digest);
  }
}

TEST_P(Sha1Backends, BlockStateListsOfKnownFiles) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> hex;
  };
  const std::string zeros(kBlock, '\0');
  const Case cases[] = {
      {"empty file", "", {"da39a3ee5e6b4b0d3255bfef95601890afd80709"}},
      // The first entry is the chaining words b467a3a9 0cfd8f4b 5042c381 52fba771 34381c86,
      // each least significant byte first; the second the plain digest of all 524291 bytes.
      {"one zero block then abc",
       zeros + "abc",
       {"a9a367b44b8ffd0c81c3425071a7fb52861c3834", "a50d4dbed42fecd74a119cb2a4a6005ae3be75b1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> hex;
    for (const auto& entry : blockStates(c.data, 65536)) {
      EXPECT_EQ(entry.size(), 20u);
      hex.push_back(toHex(entry));
    }
    EXPECT_EQ(hex, c.hex);
  }
}

TEST_P(Sha1Backends, BlockStatesMatchOpenSsl) {
  // The sizes sit on and around the 64-byte and 524288-byte boundaries; the largest, 5243657, is
  // ten blocks plus 777 bytes and so has 11 entries.
  const size_t sizes[] = {0,          1,          63,         64,
                          65,         kBlock - 1, kBlock,     kBlock + 1,
                          3 * kBlock, 3 * kBlock + 1, 5 * 1024 * 1024 + 777};
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = randomBytes(size, static_cast<uint32_t>(size) + 1);
    const auto expected = blockStateOracle(data);
    // ceil(S / block) entries, one for the empty file.
    EXPECT_EQ(expected.size(), size == 0 ? 1 : (size + kBlock - 1) / kBlock);
    EXPECT_EQ(blockStates(data, 65536), expected);
  }
}

TEST_P(Sha1Backends, PieceSizeDoesNotMatter) {
  const std::string data = randomBytes(3 * kBlock + 1000, 7);
  const auto expected = blockStateOracle(data);
  // Pieces of 1 and 63 bytes force the engine to join partial blocks across calls; 64, 65536 and
  // kBlock are whole multiples of its block.
  for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65536), kBlock}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    EXPECT_EQ(blockStates(data, piece), expected);
  }
}

TEST_P(Sha1Backends, ResetAfterFinalStartsAfresh) {
  xpSHA1 sha;
  const std::string junk = randomBytes(1000, 3);
  sha.update(junk.data(), static_cast<uint32_t>(junk.size()));
  sha.final();
  // After final the chaining words read as zero, so reset has to restore the initial values before
  // the next update.
  sha.reset();
  sha.update("abc", 3);
  sha.final();
  uint8_t out[xpSHA1::kDigestSize];
  sha.getHash(out);
  EXPECT_EQ(toHex(out, sizeof(out)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1Engine, FinalLeavesNoTraceOfTheData) {
  xpSHA1 sha;
  const std::string data = randomBytes(100, 11);  // leaves 36 bytes in the partial block
  sha.update(data.data(), static_cast<uint32_t>(data.size()));
  sha.final();
  uint8_t words[20];
  // Starting at 1 shows that the zero was written by getState.
  uint64_t absorbed = 1;
  sha.getState(words, &absorbed);
  EXPECT_EQ(absorbed, 0u);
  EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(words), 20)), std::string(40, '0'));
}

TEST(Sha1Engine, GetStateWithoutOutputAreaDoesNothing) {
  xpSHA1 sha;
  sha.update("abc", 3);
  // The value 99 must survive: with no output area the count is not written either.
  uint64_t absorbed = 99;
  sha.getState(nullptr, &absorbed);
  EXPECT_EQ(absorbed, 99u);
  uint8_t words[20];
  sha.getState(words, &absorbed);
  // The three bytes are still buffered, yet they count as absorbed.
  EXPECT_EQ(absorbed, 3u);
  // Initial value still: no block completed yet.
  EXPECT_EQ(toHex(words, sizeof(words)), "0123456789abcdeffedcba9876543210f0e1d2c3");
}

TEST(Sha1Engine, ForcingShaNiOnACpuWithoutItIsRefused) {
  if (xpSHA1::shaNiSupported()) GTEST_SKIP() << "CPU has SHA extensions";
  EXPECT_FALSE(xpSHA1::setBackendForTesting(xpSHA1::Backend::ShaNi));
  EXPECT_EQ(xpSHA1::activeBackend(), xpSHA1::Backend::Portable);
}

TEST(Sha1Engine, ToHexUsesLowercaseDigitsInByteOrder) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x12};
  EXPECT_EQ(toHex(bytes, sizeof(bytes)), "000fa0ff12");
  // A zero length gives an empty string even with a valid pointer.
  EXPECT_EQ(toHex(bytes, 0), "");
  // A string's bytes, NUL bytes included.
  EXPECT_EQ(toHex(std::string("\x00\x7f\xff\x10", 4)), "007fff10");
}

}  // namespace
