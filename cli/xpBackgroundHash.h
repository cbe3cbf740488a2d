// xpBackgroundHash: one file hashed through startCalcSHA while the main thread draws its bar
// from the transfer board. Used by `sha --background` and by `put`, which hashes every file
// before it creates the upload task. Main thread only.
#pragma once

#include <string>
#include <vector>

class xpConsole;
class xpTransferBoard;

class xpBackgroundHash {
 public:
  enum class Outcome { done, interrupted, stalled };

  // Blocks until onCalcSHAFinish arrives (then *list and *code hold its result), Ctrl-C is
  // pressed or no block finishes for stallSeconds; in the last two cases the job is withdrawn
  // with stopCalcSHA. plainLines: print a progress line every two seconds instead of a bar.
  static Outcome run(const std::string& file, int stallSeconds, bool plainLines,
                     xpConsole& console, xpTransferBoard& board, std::vector<std::string>* list,
                     int* code);
};
