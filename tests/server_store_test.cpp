// The reference server's store on a memory-backed file system: opening an upload must not
// take the file's whole size in pages up front, and must still refuse one that cannot fit.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/xpUploadStore.h"
#include "support/TempDir.h"

namespace {

bool devShmIsTmpfs() {
  struct statfs kind {};
  return ::statfs("/dev/shm", &kind) == 0 && kind.f_type == TMPFS_MAGIC;
}

std::vector<std::string> statesFor(int64_t size) {
  const int64_t blocks = (size + xpUploadStore::kBlockSize - 1) / xpUploadStore::kBlockSize;
  return std::vector<std::string>(static_cast<size_t>(blocks), std::string(20, 's'));
}

}  // namespace

class MemoryBackedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!devShmIsTmpfs()) GTEST_SKIP() << "/dev/shm is not tmpfs here";
    dir_ = std::make_unique<TempDir>("/dev/shm");
    store_ = std::make_unique<xpUploadStore>(dir_->path());
    std::string error;
    ASSERT_TRUE(store_->open(&error)) << error;
    struct statvfs room {};
    ASSERT_EQ(::statvfs(dir_->path().c_str(), &room), 0);
    freeBytes_ = static_cast<int64_t>(room.f_bavail) * room.f_frsize;
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<xpUploadStore> store_;
  int64_t freeBytes_ = 0;
};

TEST_F(MemoryBackedStore, OpensALargeUploadWithoutTakingItsPages) {
  // Within the free space: a container's /dev/shm may hold only 64 MiB.
  const int64_t size = std::min(int64_t(256) << 20, freeBytes_ / 2 / xpUploadStore::kBlockSize *
                                                        xpUploadStore::kBlockSize);
  if (size < (int64_t(4) << 20)) GTEST_SKIP() << "too little room in /dev/shm";
  auto upload = store_->obtain("sparse", 1, size, std::string(20, 'd'));
  std::lock_guard<std::mutex> lock(upload->mu);
  ASSERT_TRUE(store_->prepare(*upload, statesFor(size)));

  struct stat info {};
  ASSERT_EQ(::fstat(upload->part->fd, &info), 0);
  EXPECT_EQ(info.st_size, size);
  EXPECT_LT(info.st_blocks * 512, size / 4);  // nothing written, (next to) nothing taken
}

TEST_F(MemoryBackedStore, RefusesAnUploadLargerThanItsFreeSpace) {
  const int64_t size = freeBytes_ + (int64_t(1) << 30);
  auto upload = store_->obtain("toolarge", 1, size, std::string(20, 'd'));
  std::lock_guard<std::mutex> lock(upload->mu);
  EXPECT_FALSE(store_->prepare(*upload, statesFor(size)));
}
