// Throughput of the SHA-1 engine's two back ends against OpenSSL's EVP SHA-1, each hashing one
// 512 KiB block (the unit the hashing service feeds) per iteration.
// Goals: SHA-NI >= 0.95x OpenSSL, portable >= 0.35x OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/xpSHA1.h"

namespace {

constexpr size_t kBlock = 524288;

const std::vector<uint8_t>& blockOfRandomBytes() {
  // Built on the first call and then shared, so each benchmark hashes the same bytes; the fixed
  // seed keeps them the same from run to run.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kBlock);
    std::mt19937 rng(42);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
  }();
  return data;
}

void xpSha1Block(benchmark::State& state, xpSHA1::Backend backend) {
  // The backend is set through a static call, not on the sha object, so it has to be chosen before
  // hashing and put back to Auto after the loop.
  if (!xpSHA1::setBackendForTesting(backend)) {
    state.SkipWithError("CPU has no SHA extensions");
    return;
  }
  const auto& data = blockOfRandomBytes();
  uint8_t digest[xpSHA1::kDigestSize];
  xpSHA1 sha;
  for (auto _ : state) {
    // One object serves all iterations, so the state left by the previous final() must be cleared
    // before new data goes in.
    sha.reset();
    sha.update(data.data(), static_cast<uint32_t>(data.size()));
    sha.final();
    sha.getHash(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  xpSHA1::setBackendForTesting(xpSHA1::Backend::Auto);
}

void opensslEvpSha1Block(benchmark::State& state) {
  const auto& data = blockOfRandomBytes();
  // Allocated once outside the timed loop and freed by the deleter; EVP_DigestInit_ex restarts it
  // each iteration.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  // Bytes per iteration times iterations, e.g. 1000 iterations count as 524288000 bytes, from
  // which the library derives the throughput.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

BENCHMARK_CAPTURE(xpSha1Block, shani, xpSHA1::Backend::ShaNi);
BENCHMARK_CAPTURE(xpSha1Block, portable, xpSHA1::Backend::Portable);
BENCHMARK(opensslEvpSha1Block);

}  // namespace

BENCHMARK_MAIN();
