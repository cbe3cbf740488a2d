// xpFileList: the files a command will work on, found and checked before any server starts.
// Each operand is a file, or with `recursive` a folder whose regular files are taken in name
// order. Symbolic links named on the command line are followed; inside a folder they are
// skipped unless `follow` is set (then a link back to a folder being walked is skipped too).
// An operand that cannot be used stays in the list with the cause in plain words, so the
// summary names it. Inside a folder, a file left out on purpose (a link not followed, an
// empty file, one the --include/--exclude rules leave out) stays in the list too, marked
// with why, so that a run can count it and a dry run can name it. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xpPathFilter.h"

class xpCliOptions;

class xpFileList {
 public:
  // Why a file found inside a folder is left out (not a failure).
  enum class Skip { none, link, empty, excluded };
  struct Item {
    std::string path;     // UTF-8, as given or joined below a given folder
    int64_t size = 0;
    std::string problem;  // empty when the file can be used; otherwise why not
    Skip skip = Skip::none;
    int rule = -1;        // excluded: the deciding --include/--exclude rule, -1 for none
  };
  struct Rules {
    bool recursive = false;
    bool follow = false;
    bool allowEmpty = false;  // sha hashes empty files; the service takes none
    bool chinese = false;
    xpPathFilter filter;      // applied to the files found inside folders
  };

  // The rules of `put` from its command line.
  static Rules putRules(const xpCliOptions& options);

  static std::vector<Item> build(const std::vector<std::string>& operands, const Rules& rules);
  // Symbolic links met inside folders and not followed by the last build.
  static int skippedLinks();
};
