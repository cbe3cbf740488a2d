// xpPutCommand: `xpupload put [options] FILE...`. Hashes and uploads the files one after
// another, drawing a bar per file (or plain lines, or JSON events), stops cleanly on Ctrl-C
// through stopTask and fini, and ends with a summary. Without --server it runs the reference
// server in-process on 127.0.0.1 with a fresh CA, derives each upload key from the server's
// secret, and checks that the server's stored copy has the source's SHA-1.
// Main thread only; the library's callbacks reach it through the transfer board.
#pragma once

class xpCliOptions;
class xpConsole;
class xpTransferBoard;

class xpPutCommand {
 public:
  // 0 when every file was uploaded (and verified, with the embedded server); 1 when any
  // failed; 130 when interrupted.
  static int run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board);
};
