// The reference server's store on a memory-backed file system: opening an upload must not
// take the file's whole size in pages up front, and must still refuse one that cannot fit.
// On a disk-backed one it reserves the whole size when the upload opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/xpUploadStore.h"
#include "support/TempDir.h"

namespace {

bool isTmpfs(const std::string& path) {
  struct statfs kind {};
  return ::statfs(path.c_str(), &kind) == 0 && kind.f_type == TMPFS_MAGIC;
}

bool devShmIsTmpfs() { return isTmpfs("/dev/shm"); }

// 0 if the file system under dir reserves space with fallocate, else the errno it gave.
int fallocateErrorIn(const std::string& dir) {
  const std::string probe = dir + "/fallocate-probe";
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const int error = ::fallocate(fd, 0, 0, 65536) == 0 ? 0 : errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return error;
}

std::vector<std::string> statesFor(int64_t size) {
  const int64_t blocks = (size + xpUploadStore::kBlockSize - 1) / xpUploadStore::kBlockSize;
  return std::vector<std::string>(static_cast<size_t>(blocks), std::string(20, 's'));
}

int64_t freeBytesUnder(const std::string& dir) {
  struct statvfs room {};
  if (::statvfs(dir.c_str(), &room) != 0) return 0;
  return static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
}

// Opens an upload of `size` bytes in the store as a control packet would, and reads the size
// and the space its part file has then.
void prepareUpload(xpUploadStore& store, const std::string& key, int64_t size,
                   struct stat& part) {
  auto upload = store.obtain(key, 1, size, std::string(20, 'd'));
  std::lock_guard<std::mutex> lock(upload->mu);
  ASSERT_TRUE(store.prepare(*upload, statesFor(size)));
  ASSERT_EQ(::fstat(upload->part->fd, &part), 0);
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
    freeBytes_ = freeBytesUnder(dir_->path());
    ASSERT_GT(freeBytes_, 0);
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
  struct stat info {};
  ASSERT_NO_FATAL_FAILURE(prepareUpload(*store_, "sparse", size, info));
  EXPECT_EQ(info.st_size, size);
  EXPECT_LT(info.st_blocks * 512, size / 4);  // nothing written, (next to) nothing taken
}

TEST_F(MemoryBackedStore, RefusesAnUploadLargerThanItsFreeSpace) {
  const int64_t size = freeBytes_ + (int64_t(1) << 30);
  auto upload = store_->obtain("toolarge", 1, size, std::string(20, 'd'));
  std::lock_guard<std::mutex> lock(upload->mu);
  EXPECT_FALSE(store_->prepare(*upload, statesFor(size)));
}

// $TMPDIR (or /tmp), where the reference server's data directory usually lives.
class DiskBackedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    if (isTmpfs(dir_->path())) GTEST_SKIP() << dir_->path() << " is on tmpfs, not a disk";
    const int error = fallocateErrorIn(dir_->path());
    if (error == EOPNOTSUPP || error == ENOSYS) {
      GTEST_SKIP() << "the file system under " << dir_->path() << " does not support fallocate";
    }
    if (error == ENOSPC) GTEST_SKIP() << "no room under " << dir_->path();
    ASSERT_EQ(error, 0) << std::strerror(error);
    store_ = std::make_unique<xpUploadStore>(dir_->path());
    std::string openError;
    ASSERT_TRUE(store_->open(&openError)) << openError;
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<xpUploadStore> store_;
};

TEST_F(DiskBackedStore, OpeningAnUploadReservesItsWholeSize) {
  const int64_t size = int64_t(8) << 20;
  if (freeBytesUnder(dir_->path()) < 2 * size) {
    GTEST_SKIP() << "too little room under " << dir_->path();
  }
  struct stat info {};
  ASSERT_NO_FATAL_FAILURE(prepareUpload(*store_, "reserved", size, info));
  EXPECT_EQ(info.st_size, size);
  EXPECT_GE(info.st_blocks * 512, size);  // fallocate took the space before any block came
}
