/*
 * Gives a test its own uniquely named directory, fills it with files and deletes the whole tree
 * when the object is destroyed. The constructor settles path_, which filePath puts before each
 * name the writers use. The constructor and the writers throw when they fail, while the destructor
 * ignores errors. Large files hold bytes computed from their offset alone, so a test can recompute
 * a slice with patternBytes instead of reading it back.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

std::string defaultParent() {
  const char* base = std::getenv("TMPDIR");
  if (base != nullptr && *base != '\0') return base;
#if defined(_WIN32)
  return std::filesystem::temp_directory_path().string();
#else
  return "/tmp";
#endif
}

#if defined(_WIN32)
// No mkdtemp on Windows: fresh random names until one can be created.
char* mkdtemp(char* pattern) {
  std::random_device random;
  const std::string base(pattern, std::char_traits<char>::length(pattern) - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[7];
    // The mask keeps 24 bits, so the text is exactly six digits and fits with its terminator:
    // 0x1a2b gives "001a2b".
    std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random()) & 0xffffffu);
    std::error_code error;
    // Returns false when the directory already exists, so a taken name leads to another attempt
    // and is not shared.
    if (std::filesystem::create_directory(base + suffix, error)) {
      std::memcpy(pattern + base.size(), suffix, 6);
      return pattern;
    }
  }
  return nullptr;
}
#endif

}  // namespace

TempDir::TempDir() : TempDir(defaultParent()) {}

TempDir::TempDir(const std::string& parent) {
  const std::string pattern = parent + "/xptest-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::filePath(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::writeFile(const std::string& name, const std::string& content) const {
  const std::string path = filePath(name);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  const size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
  if (written != content.size()) throw std::runtime_error("short write to " + path);
  return path;
}

std::string TempDir::writeFileOfSize(const std::string& name, int64_t size) const {
  const std::string path = filePath(name);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  constexpr size_t kChunk = 1 << 20;
  for (int64_t offset = 0; offset < size;) {
    // For 2621440 bytes the chunks are 1048576, 1048576 and 524288.
    const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, size - offset));
    const std::string chunk = patternBytes(offset, n);
    if (std::fwrite(chunk.data(), 1, n, out) != n) {
      std::fclose(out);
      throw std::runtime_error("short write to " + path);
    }
    offset += static_cast<int64_t>(n);
  }
  std::fclose(out);
  return path;
}

std::string TempDir::writeRandomFile(const std::string& name, size_t size, unsigned seed) const {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  // mt19937's sequence is fixed by the standard, so a seed gives the same bytes on every platform.
  for (char& c : bytes) c = static_cast<char>(gen());
  return writeFile(name, bytes);
}

std::string TempDir::patternBytes(int64_t offset, size_t length) {
  // Varies within and across 512 KiB blocks, so a block read from the wrong place differs.
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    const uint64_t at = static_cast<uint64_t>(offset) + i;
    // Offset 0 gives 0, 256 gives 1 and 524288 gives 7.
    out[i] = static_cast<char>((at * 131u + (at >> 19) * 7u + (at >> 8)) & 0xffu);
  }
  return out;
}
