// xpShaCommand: `xpupload sha [--background] FILE...`. Prints each file's block state list,
// one lowercase hex entry per line; with several files each list follows a "# FILE" line.
// Runs on the main thread after the library's init.
#pragma once

#include <memory>

class xpCliOptions;
class xpConsole;
class xpHashCache;
class xpTransferBoard;

class xpShaCommand {
 public:
  // Returns the process exit status: 0 when every file was hashed, 1 otherwise, 128 + the
  // signal when stopped by one (130 for Ctrl-C).
  // cache: block states of files hashed before (off with --no-cache).
  static int run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board,
                 const xpHashCache& cache);
};
