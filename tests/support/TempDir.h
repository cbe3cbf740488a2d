// TempDir: a fresh directory under $TMPDIR (or /tmp, or a parent the test names), removed
// with everything in it when the object goes. Files written through it carry a deterministic
// byte pattern, so a test can compute what any stretch of a file must hold without keeping
// the file in memory.
//
// Not thread-safe; create and use it on the test's thread.
#pragma once

#include <cstdint>
#include <string>

class TempDir {
 public:
  TempDir();
  // A fresh directory inside parent, which must exist.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string filePath(const std::string& name) const;
  // Writes content to name (created or truncated) and returns its path.
  std::string writeFile(const std::string& name, const std::string& content) const;
  // Writes size bytes of the pattern to name and returns its path.
  std::string writeFileOfSize(const std::string& name, int64_t size) const;
  // Writes size pseudo-random bytes (mt19937 from seed) to name and returns its path: files
  // whose contents, and so digests, differ from each other's.
  std::string writeRandomFile(const std::string& name, size_t size, unsigned seed) const;

  // The pattern's bytes [offset, offset + length).
  static std::string patternBytes(int64_t offset, size_t length);

 private:
  std::string path_;
};
