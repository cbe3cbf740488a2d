/*
 * Stores a large file's 20-byte hash states as one checksummed text entry per device and inode,
 * and reads them back for a file that has not changed. The `text` function writes the entry layout
 * and `lookup` reads it with `field` and `fromHex`, so a layout change must touch both sides. A
 * caller takes the file's identity before hashing, tries `lookup`, and on a miss hashes the file
 * and hands that same identity to `store`. Failures to read or write an entry never reach the
 * caller as errors: they end as a miss or a log note.
 */
#include "xpHashCache.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "xpTextFormat.h"
#include "xpToolText.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include "xpWidePath.h"
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The number is part of the format: raise it when the entry layout changes, and older entries are
// then ignored as foreign.
constexpr const char* kMagic = "xpupload-hash-cache 1";
// The library's hashing: one 20-byte state per 512 KiB block, the last one the file's digest.
constexpr int64_t kBlockBytes = 512 * 1024;
constexpr size_t kStateBytes = 20;
// An entry of the largest list the format allows is read whole; anything longer is not one.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024 * 1024;

uint64_t checksum(const std::string& text) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a: catches damage, not a forger
  // The unsigned char keeps bytes above 127 from being sign-extended into the upper bits of h; the
  // multiplication wraps modulo 2^64.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex64(uint64_t v) {
  // Sixteen digits and the closing NUL. The fixed width matters because the checksum line is
  // compared as text.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes exactly 40 lowercase digits, so "1f" becomes 1 * 16 + 15 = 31. On false, *out may hold a
// partly decoded state.
bool fromHex(const std::string& text, std::string* out) {
  if (text.size() != kStateBytes * 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// "name value" with a decimal value.
bool field(std::istream& in, const char* name, int64_t* value) {
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::string prefix = std::string(name) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  char* end = nullptr;
  const long long v = std::strtoll(line.c_str() + prefix.size(), &end, 10);
  // Refuses a line with no number after the name, or with anything left behind the number.
  if (end == nullptr || *end != '\0' || end == line.c_str() + prefix.size()) return false;
  *value = v;
  return true;
}

// Device and inode go through int64_t, so a value of 2^63 or more is written as a negative
// decimal; `lookup` casts it back to uint64_t and gets the same bits.
std::string text(const xpFileIdentity& id, const std::vector<std::string>& list) {
  std::string body = std::string(kMagic) + "\n";
  body += "device " + std::to_string(static_cast<int64_t>(id.device)) + "\n";
  body += "inode " + std::to_string(static_cast<int64_t>(id.index)) + "\n";
  body += "size " + std::to_string(id.size) + "\n";
  body += "mtime-ns " + std::to_string(id.modifiedNs) + "\n";
  body += "blocks " + std::to_string(list.size()) + "\n";
  for (const std::string& state : list) body += xpTextFormat::hex(state) + "\n";
  return body + "check " + hex64(checksum(body)) + "\n";
}

bool renameOver(const fs::path& from, const fs::path& to, std::error_code* ec) {
#ifdef _WIN32
  // std::filesystem::rename on mingw fails when the target exists.
  if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  *ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
  return false;
#else
  fs::rename(from, to, *ec);
  return !*ec;
#endif
}

int processId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

}  // namespace

xpHashCache::xpHashCache(std::string folder, Note note)
    : folder_(std::move(folder)), note_(std::move(note)) {}

std::string xpHashCache::defaultFolder() {
#ifdef _WIN32
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') return std::string();
  return xpWidePath::toUtf8(local) + "\\xpupload";
#else
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // The XDG rule: a relative value is to be ignored.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/xpupload";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return std::string(home) + "/.cache/xpupload";
#endif
}

bool xpHashCache::worthKeeping(const xpFileIdentity& id) {
  return id.exists && id.size >= kMinSize;
}

// Size and time are not in the name, so a changed file maps to its old entry and the next store
// replaces it. Device 2049 and inode 4660 give 0000000000000801-0000000000001234.blocks.
std::string xpHashCache::entryPath(const xpFileIdentity& id) const {
  const fs::path path = fs::u8path(folder_) / (hex64(id.device) + "-" + hex64(id.index) + ".blocks");
  // u8string() returns std::string in C++17 but std::u8string in C++20; copying by iterators
  // compiles with both.
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// A missing or outdated entry is a silent miss, while a foreign or damaged one is also noted in
// the log. *list is assigned only on success, so a miss leaves the caller's vector as it was.
bool xpHashCache::lookup(const std::string& path, const xpFileIdentity& id,
                         std::vector<std::string>* list) const {
  if (!enabled() || !worthKeeping(id)) return false;
  const std::string entry = entryPath(id);
  const fs::path entryFile = fs::u8path(entry);
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(entryFile, ec);
  if (ec) return false;  // none yet
  const auto ignore = [&](const std::string& why) {
    if (note_) note_(xpToolText::say(xpText::cacheIgnored, {entry, why}));
    return false;
  };
  // Checked before the read, so a huge file under this name is never loaded into memory.
  if (bytes > kMaxEntryBytes) return ignore(xpToolText::say(xpText::cacheForeign));
  std::ifstream in(entryFile, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The newline is compared too, so a format number that merely begins with 1, such as 10, does
  // not match.
  if (all.compare(0, std::string(kMagic).size() + 1, std::string(kMagic) + "\n") != 0) {
    return ignore(xpToolText::say(xpText::cacheForeign));
  }
  // The checksum line closes the entry; it covers every byte before it.
  const size_t checkAt = all.rfind("check ");
  // The match must start a line and run to the end of the file, so text appended after the
  // checksum line also makes the entry damaged.
  if (checkAt == std::string::npos || checkAt == 0 || all[checkAt - 1] != '\n' ||
      all.substr(checkAt) != "check " + hex64(checksum(all.substr(0, checkAt))) + "\n") {
    return ignore(xpToolText::say(xpText::cacheDamaged, {"checksum"}));
  }
  std::istringstream body(all.substr(0, checkAt));
  std::string line;
  // Skips the magic line, already compared above, so that the first `field` call meets the device
  // line.
  std::getline(body, line);
  int64_t device = 0, inode = 0, size = 0, modifiedNs = 0, blocks = 0;
  if (!field(body, "device", &device) || !field(body, "inode", &inode) ||
      !field(body, "size", &size) || !field(body, "mtime-ns", &modifiedNs) ||
      !field(body, "blocks", &blocks)) {
    return ignore(xpToolText::say(xpText::cacheDamaged, {"fields"}));
  }
  // Another version of the file, or another file under the same inode: hashed again.
  if (static_cast<uint64_t>(device) != id.device || static_cast<uint64_t>(inode) != id.index ||
      size != id.size || modifiedNs != id.modifiedNs) {
    return false;
  }
  // Rounds up to whole blocks: 5242880 bytes give 10, one byte more gives 11. Checking before the
  // reserve below keeps a wrong count from asking for a huge allocation.
  if (blocks != (size + kBlockBytes - 1) / kBlockBytes) {
    return ignore(xpToolText::say(xpText::cacheDamaged, {"blocks"}));
  }
  std::vector<std::string> states;
  states.reserve(static_cast<size_t>(blocks));
  std::string state;
  while (std::getline(body, line)) {
    if (!fromHex(line, &state)) return ignore(xpToolText::say(xpText::cacheDamaged, {"states"}));
    states.push_back(state);
  }
  if (static_cast<int64_t>(states.size()) != blocks) {
    return ignore(xpToolText::say(xpText::cacheDamaged, {"blocks"}));
  }
  if (note_) note_(xpToolText::say(xpText::cacheHit, {path, entry}));
  *list = std::move(states);
  return true;
}

void xpHashCache::store(const std::string& path, const xpFileIdentity& before,
                        const std::vector<std::string>& list) const {
  if (!enabled() || !worthKeeping(before)) return;
  // Written while it was hashed: these states may mix two versions of the file.
  if (!xpFileIdentity::change(before, xpFileIdentity::of(path), false).empty()) return;
  // A list `lookup` would reject is not written: the block count and the length of each state must
  // fit first.
  if (static_cast<int64_t>(list.size()) != (before.size + kBlockBytes - 1) / kBlockBytes) return;
  for (const std::string& state : list) {
    if (state.size() != kStateBytes) return;
  }
  const std::string entry = entryPath(before);
  const fs::path folder = fs::u8path(folder_);
  std::error_code ec;
  // create_directories returns true only when it made the folder, so one that already exists keeps
  // its permissions.
  if (fs::create_directories(folder, ec) && !ec) {
    // The states tell what the user's files hold: the folder is the user's alone.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  const fs::path target = fs::u8path(entry);
  // Beside the target, so the rename stays within one file system; process id and clock keep two
  // runs from writing to the same temporary file.
  const fs::path temporary = fs::u8path(
      entry + ".tmp-" + std::to_string(processId()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::string data = text(before, list);
  bool written = false;
  int writeError = 0;
  {
    // The inner scope closes the stream before the rename, since Windows does not normally rename
    // a file that is still open.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    written = static_cast<bool>(out);
    if (!written) writeError = errno != 0 ? errno : EIO;
  }
  std::error_code renameEc;
  if (written && renameOver(temporary, target, &renameEc)) return;
  std::error_code ignored;
  fs::remove(temporary, ignored);
  if (note_) {
    // renameEc is set only when the write succeeded and the rename failed; otherwise the cause is
    // the saved writeError.
    const std::string why = renameEc ? renameEc.message()
                                     : std::error_code(writeError, std::generic_category()).message();
    note_(xpToolText::say(xpText::cacheCannotWrite, {entry, why}));
  }
}

void xpHashCache::forget(const xpFileIdentity& id) const {
  if (!enabled() || !worthKeeping(id)) return;
  const std::string entry = entryPath(id);
  std::error_code ec;
  // remove returns false when there was no entry, so the note appears only if one was really
  // dropped.
  if (fs::remove(fs::u8path(entry), ec) && note_) {
    note_(xpToolText::say(xpText::cacheForgotten, {entry}));
  }
}
