// xpFileIdentity: what the tool can see of a local file from outside: which file it is
// (device and inode; on Windows the volume serial number and file index), its size and its
// modification time. Taken before a file is hashed and again after its upload, it tells a
// file that was replaced, appended to, edited or removed meanwhile, which the upload itself
// may not notice. Pure apart from of(); any thread.
#pragma once

#include <cstdint>
#include <string>

struct xpFileIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t index = 0;  // inode, or the file index on Windows
  int64_t size = -1;
  int64_t modifiedNs = 0;

  // The file the path names now (following symbolic links); exists is false when there is
  // none or it cannot be examined.
  static xpFileIdentity of(const std::string& path);
  // Empty when nothing changed; otherwise what did, in plain words ("it was deleted").
  static std::string change(const xpFileIdentity& before, const xpFileIdentity& after,
                            bool chinese);
};
