#include "server/xpUploadStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/xpJson.h"
#include "common/xpSHA1.h"
#include "server/xpBlockVerifier.h"

namespace {

bool writeAll(int fd, const char* data, size_t len, int64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, size_t len, int64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, data + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces `path` atomically with `text`, so a crash leaves the old or the new file.
bool writeFileAtomic(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text.data(), text.size(), 0) && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Sizes the part file and, where the file system can, reserves its space now: a full disk
// is refused when the upload opens rather than halfway through, and block writes do not
// allocate while they hold the file's write lock. A memory-backed store (tmpfs) would zero
// the whole size inside the control packet's answer (about 0.35 s per GiB), so there the
// free space is only checked and pages are taken as blocks arrive.
bool reserve(int fd, int64_t size) {
  struct statfs kind {};
  const bool memoryBacked = ::fstatfs(fd, &kind) == 0 && kind.f_type == TMPFS_MAGIC;
  if (size > 0 && memoryBacked) {
    struct statvfs room {};
    if (::fstatvfs(fd, &room) == 0 &&
        static_cast<uint64_t>(room.f_bavail) * room.f_frsize < static_cast<uint64_t>(size)) {
      errno = ENOSPC;
      return false;
    }
  } else if (size > 0) {
    if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno == ENOSPC) return false;
  }
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

int64_t blockLength(const xpUploadStore::Upload& u, int64_t block) {
  return std::min<int64_t>(xpUploadStore::kBlockSize, u.size - block * xpUploadStore::kBlockSize);
}

}  // namespace

xpUploadStore::FileHandle::~FileHandle() {
  if (fd >= 0) ::close(fd);
}

xpUploadStore::xpUploadStore(std::string dataDir) : dataDir_(std::move(dataDir)) {}

bool xpUploadStore::open(std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(partsDir(), ec);
  if (!ec) std::filesystem::create_directories(dataDir_ + "/store", ec);
  if (ec) {
    if (error) *error = "cannot create " + dataDir_ + ": " + ec.message();
    return false;
  }
  for (const auto& entry : std::filesystem::directory_iterator(partsDir(), ec)) {
    if (entry.path().extension() == ".meta") loadOne(entry.path().string());
  }
  return true;
}

std::string xpUploadStore::storePath(const std::string& digest) const {
  return dataDir_ + "/store/" + toHex(digest);
}

bool xpUploadStore::hasComplete(const std::string& digest, int64_t size) const {
  struct stat st {};
  return digest.size() == 20 && ::stat(storePath(digest).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && st.st_size == size;
}

bool xpUploadStore::storeWholeFile(const std::string& digest, std::string_view bytes) {
  return writeFileAtomic(storePath(digest), bytes);
}

std::shared_ptr<xpUploadStore::Upload> xpUploadStore::find(const std::string& ukeyid) const {
  std::lock_guard<std::mutex> lock(mapMu_);
  auto it = uploads_.find(ukeyid);
  return it == uploads_.end() ? nullptr : it->second;
}

std::shared_ptr<xpUploadStore::Upload> xpUploadStore::obtain(const std::string& ukeyid,
                                                             int64_t uin, int64_t size,
                                                             const std::string& digest) {
  std::lock_guard<std::mutex> lock(mapMu_);
  auto& slot = uploads_[ukeyid];
  if (!slot) {
    slot = std::make_shared<Upload>();
    slot->ukeyid = ukeyid;
    slot->uin = uin;
    slot->size = size;
    slot->digest = digest;
    slot->blockCount = size == 0 ? 1 : (size + kBlockSize - 1) / kBlockSize;
  }
  return slot;
}

std::vector<std::shared_ptr<xpUploadStore::Upload>> xpUploadStore::all() const {
  std::lock_guard<std::mutex> lock(mapMu_);
  std::vector<std::shared_ptr<Upload>> out;
  for (const auto& kv : uploads_) out.push_back(kv.second);
  return out;
}

bool xpUploadStore::writeMeta(const Upload& u) const {
  xpJson::array states;
  for (const auto& s : *u.states) states.push_back(toHex(s));
  xpJson meta(xpJson::object{{"uin", xpJson(static_cast<long long>(u.uin))},
                             {"size", xpJson(static_cast<long long>(u.size))},
                             {"digest", xpJson(toHex(u.digest))},
                             {"states", xpJson(std::move(states))}});
  return writeFileAtomic(base(u) + ".meta", meta.dump());
}

void xpUploadStore::loadOne(const std::string& metaPath) {
  std::ifstream in(metaPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string stem = metaPath.substr(0, metaPath.size() - 5);
  const std::string ukeyid = stem.substr(stem.rfind('/') + 1);
  xpJson meta = xpJson::parseLenient(text.str());
  auto u = std::make_shared<Upload>();
  u->ukeyid = ukeyid;
  u->uin = meta["uin"].int64Value();
  u->size = meta["size"].int64Value();
  u->digest = xpBlockVerifier::fromHex(meta["digest"].stringValue());
  u->blockCount = u->size == 0 ? 1 : (u->size + kBlockSize - 1) / kBlockSize;
  auto states = std::make_shared<std::vector<std::string>>();
  for (const auto& s : meta["states"].arrayItems())
    states->push_back(xpBlockVerifier::fromHex(s.stringValue()));
  bool ok = u->size >= 0 && u->digest.size() == 20 &&
            static_cast<int64_t>(states->size()) == u->blockCount &&
            std::all_of(states->begin(), states->end(),
                        [](const std::string& s) { return s.size() == 20; });
  int partFd = ok ? ::open((stem + ".part").c_str(), O_RDWR | O_CLOEXEC) : -1;
  int doneFd = ok ? ::open((stem + ".done").c_str(), O_RDWR | O_CLOEXEC) : -1;
  u->part = std::make_shared<FileHandle>(partFd);
  u->doneFile = std::make_shared<FileHandle>(doneFd);
  u->done.assign(static_cast<size_t>(u->blockCount), 0);
  ok = ok && partFd >= 0 && doneFd >= 0 &&
       readAll(doneFd, reinterpret_cast<char*>(u->done.data()), u->done.size(), 0);
  if (!ok) {
    // Unusable leftovers: drop them so the next upload of this file starts clean.
    for (const char* ext : {".meta", ".part", ".done"}) ::unlink((stem + ext).c_str());
    return;
  }
  u->states = std::move(states);
  u->owner.assign(u->done.size(), 0);
  u->initialized = true;
  u->needsRecheck = true;
  std::lock_guard<std::mutex> lock(mapMu_);
  uploads_[ukeyid] = std::move(u);
}

bool xpUploadStore::prepare(Upload& u, const std::vector<std::string>& states) {
  if (u.initialized && !u.complete && *u.states == states) {
    recheck(u);
    return true;
  }
  // Start over in a fresh inode: writes of the previous generation still in flight land in
  // the old, unlinked file instead of this one.
  const std::string stem = base(u);
  ::unlink((stem + ".part").c_str());
  ::unlink((stem + ".done").c_str());
  u.initialized = false;
  u.complete = false;
  u.generation++;
  u.states = std::make_shared<const std::vector<std::string>>(states);
  u.done.assign(static_cast<size_t>(u.blockCount), 0);
  u.owner.assign(u.done.size(), 0);
  u.doneCount = 0;
  u.verifiedBytes = 0;
  u.channelCount = 0;
  u.needsRecheck = false;
  int partFd = ::open((stem + ".part").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int doneFd = ::open((stem + ".done").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  u.part = std::make_shared<FileHandle>(partFd);
  u.doneFile = std::make_shared<FileHandle>(doneFd);
  if (partFd < 0 || doneFd < 0 || !reserve(partFd, u.size) ||
      !writeAll(doneFd, reinterpret_cast<const char*>(u.done.data()), u.done.size(), 0) ||
      !writeMeta(u))
    return false;
  u.initialized = true;
  return true;
}

void xpUploadStore::recheck(Upload& u) {
  if (!u.needsRecheck) return;
  u.needsRecheck = false;
  std::string buf(static_cast<size_t>(kBlockSize), '\0');
  u.doneCount = 0;
  u.verifiedBytes = 0;
  for (int64_t i = 0; i < u.blockCount; ++i) {
    if (!u.done[i]) continue;
    const int64_t len = blockLength(u, i);
    const std::string& prev = i == 0 ? std::string() : (*u.states)[i - 1];
    bool good = readAll(u.part->fd, &buf[0], static_cast<size_t>(len), i * kBlockSize) &&
                (i + 1 == u.blockCount
                     ? xpBlockVerifier::verifyLastBlock(prev, i * kBlockSize, buf.data(),
                                                        static_cast<size_t>(len), u.digest)
                     : xpBlockVerifier::verifyBlock(prev, i * kBlockSize, buf.data(),
                                                    static_cast<size_t>(len), (*u.states)[i]));
    if (good) {
      u.doneCount++;
      u.verifiedBytes += len;
    } else {
      u.done[i] = 0;
      const char zero = 0;
      writeAll(u.doneFile->fd, &zero, 1, i);
    }
  }
}

std::vector<std::pair<int, int64_t>> xpUploadStore::grantChannels(Upload& u, int count) {
  std::vector<int64_t> missing;
  for (int64_t i = 0; i < u.blockCount; ++i)
    if (!u.done[i]) missing.push_back(i);
  std::fill(u.owner.begin(), u.owner.end(), 0);
  const int granted =
      missing.empty() ? 0 : std::max(1, std::min<int>(count, static_cast<int>(missing.size())));
  // Another client of this upload (or one asking again) may still send on the channels
  // granted before: they stay valid, and with no share left they take over part of one.
  u.channelCount = missing.empty() ? 0 : std::max(u.channelCount, granted);
  std::vector<std::pair<int, int64_t>> out;
  // Contiguous shares, so each channel writes the file front to back.
  size_t at = 0;
  for (int ch = 1; ch <= granted; ++ch) {
    size_t share = (missing.size() - at) / static_cast<size_t>(granted - ch + 1);
    for (size_t k = 0; k < share; ++k) u.owner[missing[at + k]] = ch;
    out.emplace_back(ch, missing[at] * kBlockSize);
    at += share;
  }
  return out;
}

int64_t xpUploadStore::splitLargestShare(Upload& u, int taker) {
  // The channel with the most missing blocks gives up the back half of them; its first
  // missing block, which it may be sending right now, stays with it.
  std::map<int, std::vector<int64_t>> shares;
  for (int64_t i = 0; i < u.blockCount; ++i)
    if (!u.done[i] && u.owner[i] > 0) shares[u.owner[i]].push_back(i);
  const std::vector<int64_t>* largest = nullptr;
  for (const auto& kv : shares)
    if (!largest || kv.second.size() > largest->size()) largest = &kv.second;
  if (!largest || largest->size() < 2) return -1;
  const size_t keep = (largest->size() + 1) / 2;
  for (size_t k = keep; k < largest->size(); ++k) u.owner[(*largest)[k]] = taker;
  return (*largest)[keep] * kBlockSize;
}

std::vector<std::pair<int, int64_t>> xpUploadStore::addChannels(Upload& u, int total) {
  std::vector<std::pair<int, int64_t>> out;
  while (u.channelCount < total) {
    const int64_t offset = splitLargestShare(u, u.channelCount + 1);
    if (offset < 0) break;
    out.emplace_back(++u.channelCount, offset);
  }
  return out;
}

int64_t xpUploadStore::nextForChannel(Upload& u, int channel) {
  for (int64_t i = 0; i < u.blockCount; ++i)
    if (!u.done[i] && u.owner[i] == channel) return i * kBlockSize;
  // Its share is done: rather than wait idle while the others finish theirs, the channel
  // takes over the back half of the largest one, so every channel sends to the end.
  return splitLargestShare(u, channel);
}

bool xpUploadStore::markDone(Upload& u, int64_t block, int64_t len) {
  if (u.done[block]) return true;
  u.done[block] = 1;
  const char one = 1;
  writeAll(u.doneFile->fd, &one, 1, block);
  u.doneCount++;
  u.verifiedBytes += len;
  if (u.doneCount < u.blockCount) return true;
  return finish(u);
}

bool xpUploadStore::finish(Upload& u) {
  // Every block passed its state, so the part file has the announced digest.
  const std::string stem = base(u);
  if (::fdatasync(u.part->fd) != 0 ||
      ::rename((stem + ".part").c_str(), storePath(u.digest).c_str()) != 0)
    return false;
  ::unlink((stem + ".done").c_str());
  ::unlink((stem + ".meta").c_str());
  u.complete = true;
  u.initialized = false;
  u.channelCount = 0;
  // A finished upload writes nothing more: give its descriptors back now (requests still
  // holding a handle keep it until they end), or a long-running server runs out of them.
  u.part.reset();
  u.doneFile.reset();
  return true;
}
