// The hash cache as a user meets it: a second `put` or `sha` of an unchanged large file reads
// nothing to hash it (the library logs every file it hashes: "sha fileID=..."), a file that
// changed in any of the ways the cache keys on is hashed again and still uploads, a damaged
// cache entry is ignored with a line in the log only, and --no-cache neither reads nor writes
// the cache. The embedded reference server checks every stored copy against the source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/HashCacheEntry.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using cli::has;
namespace fs = std::filesystem;

constexpr const char* kHashed = "sha fileID=";  // the library's line for each file it hashes
constexpr const char* kHit = "hash cache: the block states of ";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CliCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.writeRandomFile("large.bin", 9 * 524288 + 100, 11);
  }
  // One run with its own log file; returns the log.
  std::string run(std::vector<std::string> args, cli::Run* result = nullptr) {
    const std::string log = dir_.filePath("run" + std::to_string(++runs_) + ".log");
    args.insert(args.begin() + 1, {"--log-file", log});
    ChildProcess::Options o;
    o.timeout = 120s;
    o.environment.push_back("XDG_CACHE_HOME=" + cache_.path());
    const cli::Run r = cli::run(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // The cache's lines belong to the log: never on the terminal.
    EXPECT_FALSE(has(r.out + r.err, "hash cache")) << r.describe();
    if (result != nullptr) *result = r;
    return readAll(log);
  }
  std::string entry() const {
    for (const auto& e : fs::recursive_directory_iterator(cache_.path())) {
      if (e.path().extension() == ".blocks") return e.path().string();
    }
    return std::string();
  }

  TempDir dir_;
  TempDir cache_;
  std::string file_;
  int runs_ = 0;
};

TEST_F(CliCacheTest, ASecondPutAndShaOfAnUnchangedFileHashNothing) {
  cli::Run first, second;
  EXPECT_EQ(count(run({"put", file_}, &first), kHashed), 1);
  EXPECT_TRUE(has(first.out, "verified")) << first.out;
  ASSERT_FALSE(entry().empty());
  EXPECT_EQ(fs::path(entry()).parent_path(), fs::path(cache_.path()) / "xpupload");
  const std::string log = run({"put", file_}, &second);
  EXPECT_EQ(count(log, kHashed), 0) << log;
  EXPECT_TRUE(has(log, kHit + file_)) << log;
  // The stored copy still matches the source: the cached states are the file's.
  EXPECT_TRUE(has(second.out, "verified")) << second.out;

  // sha takes the same entry and prints what hashing prints.
  cli::Run cached, fresh;
  EXPECT_EQ(count(run({"sha", file_}, &cached), kHashed), 0);
  EXPECT_EQ(count(run({"sha", "--no-cache", file_}, &fresh), kHashed), 1);
  EXPECT_EQ(cached.out, fresh.out);
  EXPECT_EQ(count(cached.out, "\n"), 10) << cached.out;  // ten blocks
}

TEST_F(CliCacheTest, AFileThatChangedIsHashedAgainAndStillUploads) {
  struct Case {
    const char* change;
    void (*apply)(const std::string& path);
  };
  const Case cases[] = {
      {"same size, new modification time",
       [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         struct timespec t[2] = {st.st_atim, st.st_mtim};
         t[1].tv_nsec = (t[1].tv_nsec + 1) % 1000000000;  // one nanosecond is enough
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
       }},
      {"same modification time, new size",
       [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         { std::ofstream(p, std::ios::app) << "x"; }
         struct timespec t[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
       }},
      {"replaced: same size and time, another inode and other bytes",
       [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         std::string bytes(static_cast<size_t>(st.st_size), 'r');
         const std::string copy = p + ".new";
         { std::ofstream(copy, std::ios::binary) << bytes; }
         struct timespec t[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), t, 0), 0);
         ASSERT_EQ(::rename(copy.c_str(), p.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    run({"put", file_});  // hashed or taken from the cache: the entry is the file's now
    ASSERT_EQ(count(run({"put", file_}), kHashed), 0);
    c.apply(file_);
    cli::Run changed;
    const std::string log = run({"put", file_}, &changed);
    EXPECT_EQ(count(log, kHashed), 1) << log;
    EXPECT_FALSE(has(log, kHit)) << log;
    EXPECT_TRUE(has(changed.out, "verified")) << changed.out;
  }
}

TEST_F(CliCacheTest, ADamagedEntryIsIgnoredInTheLogAndNoCacheNeitherReadsNorWrites) {
  run({"put", file_});
  const std::string path = entry();
  ASSERT_FALSE(path.empty());
  std::string damaged = readAll(path);
  damaged[damaged.size() / 2] ^= 1;
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged; }
  cli::Run r;
  const std::string log = run({"put", file_}, &r);
  EXPECT_EQ(count(log, kHashed), 1) << log;
  EXPECT_TRUE(has(log, "hash cache: ignoring " + path + ": damaged")) << log;
  EXPECT_TRUE(has(r.out, "verified")) << r.out;
  // Replaced by the new hashing: the next run hits.
  EXPECT_EQ(count(run({"put", file_}), kHashed), 0);

  EXPECT_EQ(count(run({"put", "--no-cache", file_}), kHashed), 1);
  fs::remove_all(fs::path(cache_.path()) / "xpupload");
  EXPECT_EQ(count(run({"put", "--no-cache", file_}), kHashed), 1);
  EXPECT_EQ(count(run({"sha", "--no-cache", file_}), kHashed), 1);
  EXPECT_TRUE(fs::is_empty(cache_.path()));
}

TEST_F(CliCacheTest, StatesThatDoNotMatchTheFileFailItAndAreNotOfferedAgain) {
  // An entry that passes every check but holds another file's states (as after an edit that
  // kept the size and the modification time): the server refuses the blocks, the file is
  // reported failed, and the entry is gone, so the next run hashes and uploads it.
  const std::string other = dir_.writeRandomFile("other.bin", 9 * 524288 + 100, 12);
  run({"sha", file_});
  run({"sha", other});
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(fs::path(cache_.path()) / "xpupload")) {
    entries.push_back(e.path().string());
  }
  ASSERT_EQ(entries.size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  char name[64];
  std::snprintf(name, sizeof name, "%016llx-%016llx.blocks",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string mine = (fs::path(cache_.path()) / "xpupload" / name).string();
  const std::string theirs = entries[0] == mine ? entries[1] : entries[0];
  // This file's fields with the other file's states, and a checksum made for them.
  const std::string a = readAll(mine), b = readAll(theirs);
  const size_t statesAt = a.find('\n', a.find("blocks ")) + 1;
  const size_t theirStates = b.find('\n', b.find("blocks ")) + 1;
  const std::string body = a.substr(0, statesAt) +
                           b.substr(theirStates, b.rfind("check ") - theirStates);
  { std::ofstream(mine, std::ios::binary | std::ios::trunc) << hashcache::sealed(body); }

  const std::string log = dir_.filePath("forged.log");
  ChildProcess::Options o;
  o.timeout = 120s;
  o.environment.push_back("XDG_CACHE_HOME=" + cache_.path());
  const cli::Run failed = cli::run({"put", "--log-file", log, file_}, o);
  EXPECT_EQ(failed.exitCode, 1) << failed.describe();
  EXPECT_TRUE(has(failed.err, file_ + ": FAILED: ")) << failed.describe();
  EXPECT_FALSE(has(failed.out, "verified")) << failed.out;
  EXPECT_TRUE(has(readAll(log), "hash cache: removed " + mine)) << readAll(log);
  EXPECT_FALSE(fs::exists(mine));
  cli::Run again;
  EXPECT_EQ(count(run({"put", file_}, &again), kHashed), 1);
  EXPECT_TRUE(has(again.out, "verified")) << again.out;
}

}  // namespace
