// The reference server's store on a memory-backed file system: opening an upload must not
// take the file's whole size in pages up front, and must still refuse one that cannot fit.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/xpUploadStore.h"

namespace {

// A fresh directory in /dev/shm, removed afterwards; empty path when /dev/shm is not tmpfs.
class MemoryDir {
 public:
  MemoryDir() {
    struct statfs kind {};
    if (::statfs("/dev/shm", &kind) != 0 || kind.f_type != TMPFS_MAGIC) return;
    char pattern[] = "/dev/shm/xpstore-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~MemoryDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> statesFor(int64_t size) {
  const int64_t blocks = (size + xpUploadStore::kBlockSize - 1) / xpUploadStore::kBlockSize;
  return std::vector<std::string>(static_cast<size_t>(blocks), std::string(20, 's'));
}

}  // namespace

TEST(MemoryBackedStore, OpensALargeUploadWithoutTakingItsPages) {
  MemoryDir dir;
  if (dir.path().empty()) GTEST_SKIP() << "/dev/shm is not tmpfs here";
  xpUploadStore store(dir.path());
  std::string error;
  ASSERT_TRUE(store.open(&error)) << error;

  // Within the free space: a container's /dev/shm may hold only 64 MiB.
  struct statvfs room {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &room), 0);
  const int64_t free = static_cast<int64_t>(room.f_bavail) * room.f_frsize;
  const int64_t size = std::min(int64_t(256) << 20, free / 2 / xpUploadStore::kBlockSize *
                                                        xpUploadStore::kBlockSize);
  if (size < (int64_t(4) << 20)) GTEST_SKIP() << "too little room in /dev/shm";
  auto upload = store.obtain("sparse", 1, size, std::string(20, 'd'));
  std::lock_guard<std::mutex> lock(upload->mu);
  ASSERT_TRUE(store.prepare(*upload, statesFor(size)));

  struct stat info {};
  ASSERT_EQ(::fstat(upload->part->fd, &info), 0);
  EXPECT_EQ(info.st_size, size);
  EXPECT_LT(info.st_blocks * 512, size / 4);  // nothing written, (next to) nothing taken
}

TEST(MemoryBackedStore, RefusesAnUploadLargerThanItsFreeSpace) {
  MemoryDir dir;
  if (dir.path().empty()) GTEST_SKIP() << "/dev/shm is not tmpfs here";
  xpUploadStore store(dir.path());
  std::string error;
  ASSERT_TRUE(store.open(&error)) << error;

  struct statvfs room {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &room), 0);
  const int64_t size = static_cast<int64_t>(room.f_bavail) * room.f_frsize + (int64_t(1) << 30);
  auto upload = store.obtain("toolarge", 1, size, std::string(20, 'd'));
  std::lock_guard<std::mutex> lock(upload->mu);
  EXPECT_FALSE(store.prepare(*upload, statesFor(size)));
}
