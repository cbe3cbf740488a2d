// xpPutCommand: `xpupload put [options] FILE|DIR...`. Lists and checks the files first (before
// any server starts), then keeps up to --jobs files in flight: one file hashes in the
// background while others upload, and a hashed file starts as soon as an upload slot frees.
// On a terminal it draws a line per file in flight above one overall line; otherwise plain
// progress lines or JSON events. Ctrl-C stops every file through stopTask and fini and prints
// one line per stopped file; the run ends with a summary and waits (bounded) for the
// library's final callbacks. Without --server it runs the reference server in-process and
// checks every stored copy against the source (xpUploadTarget). A failure a later try can
// pass starts the file again after a growing wait (xpRetryPolicy), and a change of the
// machine's network resets the library's connections (xpNetworkWatcher). A file unchanged
// since it was last hashed takes its block states from the hash cache (xpHashCache). With
// --dry-run it only lists what it would upload (xpDryRun).
// Main thread only; the library's callbacks reach it through the transfer board.
#pragma once

class xpCliOptions;
class xpConsole;
class xpHashCache;
class xpTransferBoard;

class xpPutCommand {
 public:
  // 0 when every file was uploaded (and verified, with the embedded server); 1 when any
  // failed or could not be used; 128 + the signal when stopped by one (130 for Ctrl-C).
  // cache: block states of files hashed before (off with --no-cache).
  static int run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board,
                 const xpHashCache& cache);
};
