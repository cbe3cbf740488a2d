// The tool's tree rules and hash cache, compiled in from cli/: which files of a walked folder
// --include and --exclude take, which files a tree leaves out and why (an empty file, a link,
// a rule), the options that carry them, and the hash cache's entries: a hit only for the
// very file that was hashed, never past a change of device, inode, size or modification
// time, and a damaged or foreign entry ignored with a note.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/xpCliOptions.h"
#include "cli/xpFileIdentity.h"
#include "cli/xpFileList.h"
#include "cli/xpHashCache.h"
#include "cli/xpPathFilter.h"
#include "cli/xpTextFormat.h"
#include "support/HashCacheEntry.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the option parser on a command line given without its program name, which is put in front
// here as argv[0]. The result is the parser's own; the error text is filled through the pointer.
bool parse(std::vector<std::string> args, xpCliOptions* options, std::string* error) {
  args.insert(args.begin(), "xpupload");
  std::vector<const char*> argv;
  // The pointers reach into args, so they are taken only after the insert, which moves the
  // strings. They end with this call.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return options->parse(static_cast<int>(argv.size()), argv.data(), false, error);
}

// The first field of a rule is its kind: false leaves matching files out, true takes them.
xpPathFilter::Rule exclude(const char* pattern) { return {false, pattern}; }
xpPathFilter::Rule include(const char* pattern) { return {true, pattern}; }

// Each case builds a filter from its rules and checks both the verdict and the index of the rule
// that gave it, so a right answer for the wrong reason fails too.
TEST(CliPathFilter, TheFirstMatchingRuleDecidesWithGlobsAsDocumented) {
  struct Case {
    std::vector<xpPathFilter::Rule> rules;
    const char* path;  // below the operand
    bool taken;
    int rule;  // the deciding rule, -1 for none
  };
  // Rule indexes count from 0 in the order given. With keep.tmp included and then *.tmp excluded,
  // keep.tmp stops at rule 0 and is taken, while other.tmp passes rule 0 and is left out by rule
  // 1. With the two swapped, the exclude is rule 0 and keep.tmp is lost.
  const Case cases[] = {
      {{}, "a.txt", true, -1},
      // A pattern without '/' matches the name at any depth, of the file or of a folder.
      {{exclude("*.tmp")}, "a.tmp", false, 0},
      {{exclude("*.tmp")}, "sub/deep/a.tmp", false, 0},
      {{exclude("*.tmp")}, "a.tmpx", true, -1},
      {{exclude("*.tmp")}, "x.tmp/inside.txt", false, 0},
      {{exclude("cache")}, "cache", false, 0},
      {{exclude("cache")}, "a/cache/x.bin", false, 0},
      // Ending in '/': folders only.
      {{exclude("cache/")}, "a/cache/x.bin", false, 0},
      {{exclude("cache/")}, "cache", true, -1},
      // With '/': the path from the operand on; '*' stays within a folder, '**' crosses.
      {{exclude("sub/*.tmp")}, "sub/a.tmp", false, 0},
      {{exclude("sub/*.tmp")}, "sub/deep/a.tmp", true, -1},
      {{exclude("sub/*.tmp")}, "other/sub/a.tmp", true, -1},
      {{exclude("sub/**/*.tmp")}, "sub/a.tmp", false, 0},
      {{exclude("sub/**/*.tmp")}, "sub/deep/er/a.tmp", false, 0},
      {{exclude("sub/**")}, "sub/deep/er/a.tmp", false, 0},
      {{exclude("sub/**")}, "subway/a.tmp", true, -1},
      {{exclude("**/a.tmp")}, "a.tmp", false, 0},
      {{exclude("/top.txt")}, "top.txt", false, 0},
      {{exclude("/top.txt")}, "sub/top.txt", true, -1},
      {{exclude("docs/old")}, "docs/old/a.md", false, 0},
      {{exclude("docs/old")}, "docs/older/a.md", true, -1},
      // First match wins, in command-line order.
      {{include("keep.tmp"), exclude("*.tmp")}, "keep.tmp", true, 0},
      {{include("keep.tmp"), exclude("*.tmp")}, "other.tmp", false, 1},
      {{exclude("*.tmp"), include("keep.tmp")}, "keep.tmp", false, 0},
      // Includes alone take only what they match; mixed rules take what none matches.
      {{include("*.jpg")}, "a/b.jpg", true, 0},
      {{include("*.jpg")}, "a/b.png", false, -1},
      {{include("*.jpg"), exclude("*.png")}, "a/b.txt", true, -1},
      {{include("*.jpg"), exclude("*")}, "a/b.txt", false, 1},
      {{include("*.jpg"), exclude("*")}, "a/b.jpg", true, 0},
      // '?', sets, ranges, negated sets, escapes, case, UTF-8 characters.
      {{exclude("a?c")}, "abc", false, 0},
      {{exclude("a?c")}, "ac", true, -1},
      {{exclude("x/a?c")}, "x/a/c", true, -1},
      {{exclude("[ab]*.log")}, "b1.log", false, 0},
      {{exclude("[ab]*.log")}, "c1.log", true, -1},
      {{exclude("[!ab]*.log")}, "c1.log", false, 0},
      {{exclude("[!ab]*.log")}, "a1.log", true, -1},
      {{exclude("[0-9].txt")}, "5.txt", false, 0},
      {{exclude("[0-9].txt")}, "x.txt", true, -1},
      {{exclude("\\*.txt")}, "*.txt", false, 0},
      {{exclude("\\*.txt")}, "a.txt", true, -1},
      {{exclude("*.JPG")}, "a.jpg", true, -1},
      {{exclude("?.txt")}, "\xc3\xa9.txt", false, 0},
      {{exclude("[\xc3\xa0-\xc3\xbf].txt")}, "\xc3\xa9.txt", false, 0},
      {{exclude("[\xc3\xa0-\xc3\xbf].txt")}, "e.txt", true, -1},
  };
  for (const Case& c : cases) {
    std::string rules;
    for (const auto& r : c.rules) rules += (r.include ? " +" : " -") + r.pattern;
    SCOPED_TRACE(std::string(c.path) + " with" + rules);
    const xpPathFilter filter(c.rules);
    // Starts at -2, neither an index nor the -1 for no match, so a call that leaves the value
    // unset fails in the cases that expect -1 as well.
    int rule = -2;
    EXPECT_EQ(filter.takes(c.path, &rule), c.taken);
    EXPECT_EQ(rule, c.rule);
  }
}

std::vector<std::string> paths(const std::vector<xpFileList::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

class CliTreeList : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.filePath("tree");
    fs::create_directories(root_ + "/sub");
    dir_.writeFileOfSize("tree/a.bin", 10);
    dir_.writeFileOfSize("tree/empty", 0);
    dir_.writeFileOfSize("tree/sub/b.tmp", 10);
    dir_.writeFileOfSize("tree/sub/c.bin", 10);
    // The target is relative, so it resolves beside the link to the 10-byte a.bin. The link is
    // neither broken nor empty, which leaves being a link as the only reason to skip it.
    ASSERT_EQ(::symlink("a.bin", (root_ + "/link").c_str()), 0);
  }
  xpFileList::Rules rules(std::vector<xpPathFilter::Rule> filter = {}) const {
    xpFileList::Rules r;
    r.recursive = true;
    r.filter = xpPathFilter(std::move(filter));
    return r;
  }
  // Returns a pointer into the caller's vector, valid only while that vector lives unchanged, or
  // nullptr when no item has exactly this path.
  const xpFileList::Item* find(const std::vector<xpFileList::Item>& items,
                               const std::string& path) const {
    for (const auto& item : items) {
      if (item.path == path) return &item;
    }
    return nullptr;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(CliTreeList, ATreeLeavesOutItsEmptyFilesLinksAndExcludedFilesAndSaysWhy) {
  const auto items = xpFileList::build({root_}, rules({exclude("*.tmp")}));
  // Files left out stay in the list with their reason. The paths are asserted first because the
  // checks below pair items with reasons by position and index item 3 directly.
  ASSERT_EQ(paths(items), (std::vector<std::string>{root_ + "/a.bin", root_ + "/empty",
                                                    root_ + "/link", root_ + "/sub/b.tmp",
                                                    root_ + "/sub/c.bin"}));
  const xpFileList::Skip want[] = {xpFileList::Skip::none, xpFileList::Skip::empty,
                                   xpFileList::Skip::link, xpFileList::Skip::excluded,
                                   xpFileList::Skip::none};
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].path);
    EXPECT_EQ(items[i].skip, want[i]);
    EXPECT_TRUE(items[i].problem.empty()) << items[i].problem;  // left out, not failed
  }
  // Item 3 is sub/b.tmp, and its deciding rule is the only one given, index 0.
  EXPECT_EQ(items[3].rule, 0);
  EXPECT_EQ(xpFileList::skippedLinks(), 1);
}

TEST_F(CliTreeList, AFileNamedOnTheCommandLineIsTakenWhateverTheTreeSaid) {
  // Named after its folder (which left it out) or alone: an empty file fails, an excluded
  // one is taken, each once and in the place the tree gave it.
  for (bool treeFirst : {true, false}) {
    SCOPED_TRACE(treeFirst ? "tree first" : "file first");
    std::vector<std::string> operands{root_ + "/empty", root_ + "/sub/b.tmp"};
    // The folder goes before or after the two named files. The count stays at five in both orders,
    // not seven, because a file that is both named and found in the tree is listed once.
    operands.insert(treeFirst ? operands.begin() : operands.end(), root_);
    const auto items = xpFileList::build(operands, rules({exclude("*.tmp")}));
    EXPECT_EQ(items.size(), 5u);
    const xpFileList::Item* empty = find(items, root_ + "/empty");
    const xpFileList::Item* excluded = find(items, root_ + "/sub/b.tmp");
    ASSERT_TRUE(empty && excluded);
    // Naming the file turns a silent skip into a reported problem: the skip reason is cleared and
    // the problem text is set instead.
    EXPECT_EQ(empty->skip, xpFileList::Skip::none);
    EXPECT_NE(empty->problem.find("empty file"), std::string::npos) << empty->problem;
    EXPECT_EQ(excluded->skip, xpFileList::Skip::none);
    EXPECT_TRUE(excluded->problem.empty()) << excluded->problem;
    // The position is checked for this order only: the empty file keeps index 1, right after
    // a.bin, although it was named again later.
    if (treeFirst) {
      EXPECT_EQ(paths(items)[1], root_ + "/empty");
    }
  }
}

TEST_F(CliTreeList, RulesSeeThePathBelowTheOperand) {
  // "sub/*.bin" matches sub/c.bin below the tree, not c.bin below the operand tree/sub.
  const auto fromTree = xpFileList::build({root_}, rules({exclude("sub/*.bin")}));
  EXPECT_EQ(find(fromTree, root_ + "/sub/c.bin")->skip, xpFileList::Skip::excluded);
  const auto fromSub = xpFileList::build({root_ + "/sub"}, rules({exclude("sub/*.bin")}));
  EXPECT_EQ(find(fromSub, root_ + "/sub/c.bin")->skip, xpFileList::Skip::none);
  // A leading slash ties the pattern to the top of the operand. With tree/sub as the operand, that
  // top is sub itself, so /c.bin matches there.
  const auto bySub = xpFileList::build({root_ + "/sub"}, rules({exclude("/c.bin")}));
  EXPECT_EQ(find(bySub, root_ + "/sub/c.bin")->skip, xpFileList::Skip::excluded);
}

// Checks that both kinds of rule end up in one list in command-line order, which matters because
// the first matching rule decides. Then it checks the defaults and the errors for misplaced or
// empty options.
TEST(CliTreeOptions, IncludeAndExcludeKeepTheirOrderAndNeedAWalkedFolder) {
  xpCliOptions options;
  std::string error;
  // Mixes the two ways to give a value, as the next argument and after an equals sign. Both must
  // land in the same ordered list.
  ASSERT_TRUE(parse({"put", "-r", "--exclude", "a", "--include=b", "--exclude", "c", "--dry-run",
                     "--no-cache", "d"},
                    &options, &error))
      << error;
  ASSERT_EQ(options.filterRules.size(), 3u);
  const bool kinds[] = {false, true, false};
  const char* patterns[] = {"a", "b", "c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(options.filterRules[i].include, kinds[i]) << i;
    EXPECT_EQ(options.filterRules[i].pattern, patterns[i]) << i;
  }
  EXPECT_TRUE(options.dryRun);
  EXPECT_TRUE(options.noCache);

  xpCliOptions defaults;
  ASSERT_TRUE(parse({"put", "f"}, &defaults, &error)) << error;
  EXPECT_FALSE(defaults.dryRun);
  EXPECT_FALSE(defaults.noCache);  // the cache is on unless --no-cache
  xpCliOptions sha;
  ASSERT_TRUE(parse({"sha", "--no-cache", "f"}, &sha, &error)) << error;
  EXPECT_TRUE(sha.noCache);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The expected text need only be part of the message. The --include= case also names no file or
  // folder, yet the complaint must be about the empty pattern.
  const Case cases[] = {
      {{"put", "--exclude", "*.tmp", "d"}, "--exclude applies to folders walked with -r"},
      {{"put", "--include", "*.jpg", "d"}, "--include applies to folders walked with -r"},
      {{"put", "-r", "--exclude", "", "d"}, "--exclude wants a pattern"},
      {{"put", "-r", "--include="}, "--include wants a pattern"},
      {{"sha", "--dry-run", "f"}, "unknown option '--dry-run' for sha"},
      {{"sha", "--exclude", "x", "f"}, "for sha"},
  };
  for (const Case& c : cases) {
    // The label reads args[1] and args[2], so a new case needs at least three arguments.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    xpCliOptions o;
    std::string e;
    EXPECT_FALSE(parse(c.args, &o, &e));
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
}

TEST(CliTextFit, APathKeepsItsEndWithoutSplittingACharacter) {
  struct Case {
    const char* text;
    size_t width;
    const char* fitted;
  };
  // The width counts bytes and includes the three dots. At width 15, the 24-byte path keeps its
  // last 12 bytes, IMG_0001.jpg. The fourth text has 6 bytes, so width 5 leaves room for two after
  // the dots; the first of those is the second half of a character and is dropped, which gives 4
  // bytes in all.
  const Case cases[] = {
      {"short", 24, "short"},
      {"photos/2024/IMG_0001.jpg", 24, "photos/2024/IMG_0001.jpg"},
      {"photos/2024/IMG_0001.jpg", 15, "...IMG_0001.jpg"},
      {"ab/\xc3\xa9z", 5, "...z"},  // the two-byte character is not cut in half
      {"abcdef", 3, "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xpTextFormat::fitEnd(c.text, c.width), c.fitted);
  }
}

// The hash cache over files of its own folder.
class CliHashCache : public ::testing::Test {
 protected:
  // One state stands for each block of 524288 bytes, the last of which may be partial.
  static constexpr int64_t kBlock = 512 * 1024;

  xpHashCache cache() {
    // Makes a new object on each call, so a hit has to come from the entry on disk and not from
    // something an earlier object remembered. Notes of all these objects collect in notes_, one
    // per line.
    return xpHashCache(dir_.filePath("cache"), [this](const std::string& n) { notes_ += n + "\n"; });
  }
  // As many distinct 20-byte states as the library makes for `size` bytes.
  static std::vector<std::string> statesFor(int64_t size, char seed = 'a') {
    std::vector<std::string> list;
    // Counts a partial last block as a block: 9 * kBlock gives nine states, 9 * kBlock + 7 gives
    // ten, and size 0 gives none.
    for (int64_t at = 0; at < size; at += kBlock) {
      // The last byte is the block's index, which keeps the states of one list distinct up to 256
      // blocks. The seed fills the other 19 bytes, so lists made with different seeds never
      // compare equal.
      list.push_back(std::string(19, seed) + static_cast<char>(list.size()));
    }
    return list;
  }
  std::string entryOf(const std::string& path) {
    return cache().entryPath(xpFileIdentity::of(path));
  }

  TempDir dir_;
  std::string notes_;
};

TEST_F(CliHashCache, AFileHashedOnceIsAHitAndTheSmallestKeptSizeIsFourMebibytes) {
  // The help says files of 4 MiB or more; one byte less is not kept.
  for (int64_t size : {int64_t{4} * 1024 * 1024, int64_t{4} * 1024 * 1024 - 1}) {
    SCOPED_TRACE(size);
    const std::string path = dir_.writeFileOfSize("f" + std::to_string(size), size);
    const xpFileIdentity id = xpFileIdentity::of(path);
    // Both sizes need eight states, since 4 MiB is exactly eight blocks and one byte less still
    // begins the eighth. The list is therefore valid both times, and only the size decides whether
    // it is kept.
    cache().store(path, id, statesFor(size));
    std::vector<std::string> list;
    const bool hit = cache().lookup(path, id, &list);
    EXPECT_EQ(hit, size >= 4 * 1024 * 1024);
    if (hit) {
      EXPECT_EQ(list, statesFor(size));
    }
  }
  EXPECT_NE(notes_.find("hash cache: the block states of"), std::string::npos) << notes_;
  // Written whole and renamed: no temporary file stays beside the entry; the folder is the
  // user's alone.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_.filePath("cache"))) {
    EXPECT_EQ(e.path().extension(), ".blocks") << e.path();
    ++files;
  }
  // Two files were stored but one entry is there: the file just under the limit left nothing
  // behind.
  EXPECT_EQ(files, 1);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.filePath("cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CliHashCache, AChangeOfAnyKeyFieldIsAMiss) {
  // Ten blocks, and above the 4 MiB limit. A smaller file would miss for its size alone and prove
  // nothing about the key.
  const int64_t size = 9 * kBlock + 7;
  const std::string path = dir_.writeFileOfSize("keyed", size);
  const xpFileIdentity id = xpFileIdentity::of(path);
  cache().store(path, id, statesFor(size));
  // Four copies of the real identity, each with a single field altered. The order must match
  // names, and the first two must stay device and inode because the copies further down use them
  // by index.
  std::vector<xpFileIdentity> changed(4, id);
  changed[0].device += 1;
  changed[1].index += 1;
  changed[2].size += 1;
  changed[3].modifiedNs += 1;  // one nanosecond is a change
  const char* names[] = {"device", "inode", "size", "modification time"};
  std::vector<std::string> list;
  // The control: the unaltered identity hits, so each miss below is due to its one changed field.
  EXPECT_TRUE(cache().lookup(path, id, &list));
  for (size_t i = 0; i < changed.size(); ++i) {
    SCOPED_TRACE(names[i]);
    list.clear();
    EXPECT_FALSE(cache().lookup(path, changed[i], &list));
    EXPECT_TRUE(list.empty());
  }
  // The entry itself holds the fields: one copied under another device and inode's name
  // (as a file moved to another disk would find it) is no hit either.
  fs::copy_file(cache().entryPath(id), cache().entryPath(changed[0]));
  // copy_file fails when its target already exists, so these two copies also show that device and
  // inode each lead to an entry name of their own.
  fs::copy_file(cache().entryPath(id), cache().entryPath(changed[1]));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(std::string(names[i]) + ", entry copied");
    EXPECT_FALSE(cache().lookup(path, changed[i], &list));
  }
}

TEST_F(CliHashCache, TheFileOnDiskChangingKeepsItFromHitting) {
  const int64_t size = 9 * kBlock;
  const std::string path = dir_.writeFileOfSize("disk", size);
  const xpFileIdentity before = xpFileIdentity::of(path);
  // Splits the nanosecond count into the seconds and nanoseconds utimensat wants: 1500000000
  // becomes 1 s and 500000000 ns. UTIME_OMIT leaves the access time alone.
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = before.modifiedNs / 1000000000;
  times[1].tv_nsec = before.modifiedNs % 1000000000;
  struct Case {
    const char* change;
    // A plain function pointer, so the lambdas capture nothing and get the path and the times as
    // arguments.
    void (*apply)(const std::string& path, const struct timespec* times);
  };
  const Case cases[] = {
      {"same size, a new modification time (one nanosecond later)",
       [](const std::string& p, const struct timespec* t) {
         struct timespec later[2] = {t[0], t[1]};
         later[1].tv_nsec = (later[1].tv_nsec + 1) % 1000000000;
         // Carries into the seconds: from 999999999 the nanoseconds wrap to 0, and without this
         // step the new time would be almost a second earlier instead of one nanosecond later.
         if (later[1].tv_nsec == 0) ++later[1].tv_sec;
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
       }},
      {"same modification time, a new size",
       [](const std::string& p, const struct timespec* t) {
         ASSERT_EQ(::truncate(p.c_str(), 9 * kBlock + 1), 0);
         // Growing the file also renews its modification time, so the old time is put back
         // afterwards. That leaves the size as the only key field that differs.
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
       }},
      {"replaced by a copy of the same size and time (a new inode)",
       [](const std::string& p, const struct timespec* t) {
         const std::string copy = p + ".new";
         fs::copy_file(p, copy);
         // The copy gets the old time before it takes over the name. Both files exist side by side
         // until the rename, so they cannot share an inode, and the rename keeps the copy's inode
         // and modification time.
         ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), t, 0), 0);
         ASSERT_EQ(::rename(copy.c_str(), p.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Undoes the previous case, which may have left an extra byte or another inode, and the next
    // line pins the time again. Each case then starts from the same size and time, with an entry
    // stored for the file as it is now.
    dir_.writeFileOfSize("disk", size);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const xpFileIdentity now = xpFileIdentity::of(path);
    cache().store(path, now, statesFor(size));
    std::vector<std::string> list;
    ASSERT_TRUE(cache().lookup(path, now, &list));
    c.apply(path, times);
    list.clear();
    // The identity is read from the disk again after the change, as a new run would do.
    EXPECT_FALSE(cache().lookup(path, xpFileIdentity::of(path), &list));
  }
}

TEST_F(CliHashCache, AFileWrittenWhileItWasHashedIsNotKept) {
  const int64_t size = 9 * kBlock;
  const std::string path = dir_.writeFileOfSize("moving", size);
  const xpFileIdentity before = xpFileIdentity::of(path);
  { std::ofstream(path, std::ios::app) << "more"; }
  // The identity passed in was taken before the write, and the file has since grown by four bytes.
  // Storing has to notice that the two no longer agree, or states of the old bytes would be kept.
  cache().store(path, before, statesFor(size));
  EXPECT_FALSE(fs::exists(cache().entryPath(before)));
  // Nor a list that cannot be the file's (a block too few).
  const xpFileIdentity now = xpFileIdentity::of(path);
  // The file is now 9 * kBlock + 4 bytes long and needs ten states; the list is cut to nine. The
  // identity is current this time, so only the count is wrong.
  std::vector<std::string> shortList = statesFor(now.size);
  shortList.pop_back();
  cache().store(path, now, shortList);
  EXPECT_FALSE(fs::exists(cache().entryPath(now)));
}

TEST_F(CliHashCache, ADamagedOrForeignEntryIsIgnoredWithANoteAndReplacedByTheNextStore) {
  const int64_t size = 9 * kBlock + 3;
  const std::string path = dir_.writeFileOfSize("damaged", size);
  const xpFileIdentity id = xpFileIdentity::of(path);
  struct Case {
    const char* damage;
    std::string (*apply)(const std::string& entry);
    const char* note;
  };
  const Case cases[] = {
      {"one state's digit changed",
       [](const std::string& e) {
         const size_t at = e.find("blocks ");
         std::string d = e;
         // The states start on the line after the one with "blocks ", so this is the first
         // character of the first state. A '0' becomes '1' and anything else becomes '0', which
         // makes sure that the entry really changes.
         const size_t digit = d.find('\n', at) + 1;
         d[digit] = d[digit] == '0' ? '1' : '0';
         return d;
       },
       "damaged"},
      {"cut short", [](const std::string& e) { return e.substr(0, e.size() / 2); }, "damaged"},
      {"another program's file", [](const std::string&) { return std::string("{\"x\":1}\n"); },
       "not a hash cache file of this tool"},
      {"empty", [](const std::string&) { return std::string(); },
       "not a hash cache file of this tool"},
      {"a state too few, checksum made anew",
       [](const std::string& e) {
         // A well-formed entry for the right file with one state line missing: the counts
         // catch what the checksum cannot.
         std::string d = e.substr(0, e.rfind("check "));
         // The text ends with a newline, so the search starts before it and finds the end of the
         // line above. For "s1\ns2\n", 6 bytes long, it starts at 4, finds 2, and the next line
         // keeps "s1\n".
         const size_t last = d.rfind('\n', d.size() - 2);
         return hashcache::sealed(d.substr(0, last + 1));
       },
       "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    notes_.clear();
    // Stores a good entry again for each case, so the damage is applied to a whole entry and not
    // to what the previous case left.
    cache().store(path, id, statesFor(size));
    const std::string entry = cache().entryPath(id);
    std::ifstream in(entry, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    { std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.apply(good); }
    std::vector<std::string> list;
    EXPECT_FALSE(cache().lookup(path, id, &list));
    EXPECT_NE(notes_.find("hash cache: ignoring " + entry + ": "), std::string::npos) << notes_;
    EXPECT_NE(notes_.find(c.note), std::string::npos) << notes_;
    // Other states than the first time, so the hit below must come from this store and not from
    // the entry that was damaged.
    cache().store(path, id, statesFor(size, 'b'));
    EXPECT_TRUE(cache().lookup(path, id, &list));
    EXPECT_EQ(list, statesFor(size, 'b'));
  }
}

// Runs through combinations of the two variables by changing this process's environment, and puts
// the old values back at the end so that later tests in the same process see them.
TEST(CliHashCacheFolder, TheUsersCacheFolderComesFromXdgOrHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/xpupload"},
      {"relative/cache", "/home/u", "/home/u/.cache/xpupload"},  // ignored, as XDG says
      {"", "/home/u", "/home/u/.cache/xpupload"},
      {nullptr, "/home/u", "/home/u/.cache/xpupload"},
      {nullptr, nullptr, ""},
  };
  const char* savedXdg = std::getenv("XDG_CACHE_HOME");
  const char* savedHome = std::getenv("HOME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. After
  // the loop, the two pointers only tell whether a variable was set at all.
  const std::string xdgBefore = savedXdg ? savedXdg : "", homeBefore = savedHome ? savedHome : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    c.xdg ? ::setenv("XDG_CACHE_HOME", c.xdg, 1) : ::unsetenv("XDG_CACHE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    // EXPECT and not ASSERT: a failed case must not leave the test before the environment is
    // restored.
    EXPECT_EQ(xpHashCache::defaultFolder(), c.folder);
  }
  // A variable that was unset is unset again, not set to an empty string, since the two are
  // different states of the environment.
  savedXdg ? ::setenv("XDG_CACHE_HOME", xdgBefore.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  savedHome ? ::setenv("HOME", homeBefore.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
