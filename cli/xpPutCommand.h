// xpPutCommand: `xpupload put [options] FILE|DIR...`. Lists and checks the files first (before
// any server starts), then keeps up to --jobs files in flight: one file hashes in the
// background while others upload, and a hashed file starts as soon as an upload slot frees.
// On a terminal it draws a line per file in flight above one overall line; otherwise plain
// progress lines or JSON events. Ctrl-C stops every file through stopTask and fini and prints
// one line per stopped file; the run ends with a summary and waits (bounded) for the
// library's final callbacks. Without --server it runs the reference server in-process and
// checks every stored copy against the source (xpUploadTarget).
// Main thread only; the library's callbacks reach it through the transfer board.
#pragma once

class xpCliOptions;
class xpConsole;
class xpTransferBoard;

class xpPutCommand {
 public:
  // 0 when every file was uploaded (and verified, with the embedded server); 1 when any
  // failed or could not be used; 128 + the signal when stopped by one (130 for Ctrl-C).
  static int run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board);
};
