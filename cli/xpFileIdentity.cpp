/*
 * Takes a snapshot of a file's metadata and puts the difference between two snapshots into words.
 * The caller takes one with of() before its work and one after, then passes both to change(). A
 * failed look leaves exists false, which change() reads as nothing to compare when it is the
 * earlier snapshot and as a deletion when it is the later one.
 */
#include "xpFileIdentity.h"

#include "xpToolText.h"

#ifdef _WIN32
#include <windows.h>

#include "xpWidePath.h"
#else
#include <sys/stat.h>
#endif

xpFileIdentity xpFileIdentity::of(const std::string& path) {
  xpFileIdentity id;
#ifdef _WIN32
  // Asks for attributes only and shares everything, so the look does not keep other programs from
  // writing, renaming or deleting the file. The backup flag lets a folder be opened too.
  HANDLE h = CreateFileW(xpWidePath::fromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    id.exists = true;
    id.device = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                   info.nFileSizeLow);
    // 100 ns units since 1601; only compared, never shown.
    id.modifiedNs = static_cast<int64_t>(
        ((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
         info.ftLastWriteTime.dwLowDateTime) * 100);
  }
  CloseHandle(h);
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  return id;
}

std::string xpFileIdentity::change(const xpFileIdentity& before, const xpFileIdentity& after,
                                   bool chinese) {
  if (!before.exists) return std::string();  // nothing to compare with
  if (!after.exists) return xpToolText::sayIn(chinese, xpText::changeDeleted);
  // Identity is compared before size and time, because those mean little between two different
  // files. Size precedes time since an append usually alters both, and "100 to 150 bytes" says
  // more than "modified".
  if (after.device != before.device || after.index != before.index) {
    return xpToolText::sayIn(chinese, xpText::changeReplaced);
  }
  if (after.size != before.size) {
    return xpToolText::sayIn(chinese, xpText::changeSize,
                             {std::to_string(before.size), std::to_string(after.size)});
  }
  if (after.modifiedNs != before.modifiedNs) return xpToolText::sayIn(chinese, xpText::changeModified);
  return std::string();
}
