// xpUploadStore: the server's disk state. Completed files live in store/<hex digest>
// (content-addressed, so a second upload of the same bytes is instant); each upload in
// progress has three files in parts/: <ukeyid>.part (the file's bytes at their offsets),
// <ukeyid>.done (one byte per block, 1 once the block is verified and written) and
// <ukeyid>.meta (uin, size, digest and the client's block states, written once when the
// upload opens). Uploads found in parts/ at open() resume; the blocks their .done marks are
// re-verified from the part file before they are trusted again, so a torn write after a
// crash costs a re-send, never a wrong file.
//
// Thread safety: the store's map has its own lock (`mapMu_`), held only for lookups and
// inserts. Each Upload has its own mutex `mu`; every Upload member below it, and every
// function taking an Upload&, requires `mu` held. Lock order: an Upload's `mu`, then the
// map lock never the reverse. Hashing and block writes run without any lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class xpUploadStore {
 public:
  static constexpr int64_t kBlockSize = 524288;

  // An open file descriptor that closes itself; shared so that a block write still running
  // when the upload is reset or completes writes into the inode it started with.
  struct FileHandle {
    explicit FileHandle(int f) : fd(f) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    const int fd;
  };

  struct Upload {
    // Constant after construction.
    std::string ukeyid;
    int64_t uin = 0;
    int64_t size = 0;
    std::string digest;   // 20 raw bytes
    int64_t blockCount = 0;

    std::mutex mu;        // guards everything below
    bool initialized = false;    // meta and part files exist for `states`
    bool needsRecheck = false;   // loaded from disk; done blocks not re-verified yet
    bool complete = false;       // in the store; parts/ files are gone
    uint64_t generation = 0;     // bumped by every reset
    std::shared_ptr<const std::vector<std::string>> states;
    std::shared_ptr<FileHandle> part;
    std::shared_ptr<FileHandle> doneFile;
    std::vector<uint8_t> done;
    int64_t doneCount = 0;
    int64_t verifiedBytes = 0;
    std::vector<int> owner;      // channel id per block; 0 = none
    int channelCount = 0;
    std::string ex;              // continuation value handed to the client
    std::string lastPath;        // upload path of the latest control packet
  };

  explicit xpUploadStore(std::string dataDir);

  // Creates the directories and loads the partial uploads in parts/.
  bool open(std::string* error);
  const std::string& dataDir() const { return dataDir_; }

  std::string storePath(const std::string& digest) const;   // store/<hex>
  bool hasComplete(const std::string& digest, int64_t size) const;
  // Writes a whole, already verified file into the store.
  bool storeWholeFile(const std::string& digest, std::string_view bytes);

  // The upload with this id, or null.
  std::shared_ptr<Upload> find(const std::string& ukeyid) const;
  // The upload with this id, created empty (not initialized) if absent.
  std::shared_ptr<Upload> obtain(const std::string& ukeyid, int64_t uin, int64_t size,
                                 const std::string& digest);
  std::vector<std::shared_ptr<Upload>> all() const;

  // --- The rest requires the Upload's `mu` held. ---

  // Makes `u` ready for `states`: keeps verified blocks when the states are the ones on
  // disk, starts over (fresh part file) otherwise. False if a file cannot be written.
  bool prepare(Upload& u, const std::vector<std::string>& states);
  // Re-verifies the blocks a loaded upload claims, once.
  void recheck(Upload& u);
  // Spreads the missing blocks over `count` channels 1..count; returns (id, offset). Channels
  // granted earlier in this generation stay valid (without a share of their own).
  std::vector<std::pair<int, int64_t>> grantChannels(Upload& u, int count);
  // Adds channels up to `total` by halving the largest remaining shares; returns the new
  // channels only.
  std::vector<std::pair<int, int64_t>> addChannels(Upload& u, int total);
  // Offset of the channel's next missing block. A channel whose share is done takes over
  // the back half of the largest share with two missing blocks or more (see
  // splitLargestShare); -1 when there is none, and the channel waits for the others.
  int64_t nextForChannel(Upload& u, int channel);
  // Marks a written block verified; moves the file into the store when it was the last.
  // False if the store could not take the file.
  bool markDone(Upload& u, int64_t block, int64_t len);

 private:
  // Gives the back half of the missing blocks of the channel with the most of them to
  // `taker`; the owner keeps the front half, with the block it may be sending now. The
  // offset of the first block moved, or -1 when no share has two missing blocks.
  int64_t splitLargestShare(Upload& u, int taker);
  std::string partsDir() const { return dataDir_ + "/parts"; }
  std::string base(const Upload& u) const { return partsDir() + "/" + u.ukeyid; }
  bool writeMeta(const Upload& u) const;
  void loadOne(const std::string& metaPath);
  bool finish(Upload& u);

  const std::string dataDir_;
  mutable std::mutex mapMu_;  // guards uploads_
  std::map<std::string, std::shared_ptr<Upload>> uploads_;
};
