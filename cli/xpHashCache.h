// xpHashCache: the block states of files already hashed, kept in the user's cache folder so
// that a second `put` or `sha` of a large unchanged file does not read it again (a resumed
// upload learns what the server holds only after the file is hashed).
//
// An entry belongs to one file as xpFileIdentity saw it: device, inode, size and modification
// time to the nanosecond. It is used only while all four are the same; any change, a new
// file under the same inode, a file of another size or time, is a miss. Each entry is one
// file, written to a temporary name beside it and renamed over it, so a reader sees the old
// entry or the new one, never half of one; it ends with a checksum of all it holds, so a
// damaged or foreign file is ignored (and said in the log, never on the terminal), and then
// replaced by the next store. Files under kMinSize are hashed as fast as an entry is read
// and are not kept. Main thread only (one object per run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xpFileIdentity.h"

class xpHashCache {
 public:
  // A line for the tool's log (the log file, or stderr only when --log-level asks).
  using Note = std::function<void(const std::string&)>;

  // Smaller files are not cached.
  static constexpr int64_t kMinSize = 4 * 1024 * 1024;

  // folder empty: the cache is off (--no-cache, or no cache folder can be named).
  xpHashCache(std::string folder, Note note);

  // The user's cache folder for the tool: $XDG_CACHE_HOME/xpupload, else ~/.cache/xpupload;
  // on Windows %LOCALAPPDATA%\xpupload. Empty when the environment names none.
  static std::string defaultFolder();

  bool enabled() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }

  // True with *list filled when an entry holds the block states of exactly the file `id`
  // describes (path names it in the log line only).
  bool lookup(const std::string& path, const xpFileIdentity& id,
              std::vector<std::string>* list) const;
  // Keeps the block states hashed from the file as `before` described it, if the file is
  // still that one now (a file written to while it was hashed is not kept).
  void store(const std::string& path, const xpFileIdentity& before,
             const std::vector<std::string>& list) const;

  // Drops the entry of the file `id` describes: its states led to a failed upload (a server
  // that finds a block not matching its state refuses the file), so the next run hashes.
  void forget(const xpFileIdentity& id) const;

  // Where the entry for a file of that device and inode lives.
  std::string entryPath(const xpFileIdentity& id) const;

 private:
  static bool worthKeeping(const xpFileIdentity& id);

  const std::string folder_;
  const Note note_;
};
