#include "xpShaCommand.h"

#include <chrono>
#include <string>
#include <vector>

#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpInterrupt.h"
#include "xpRESTfulSDK.h"
#include "xpRateMeter.h"
#include "xpTextFormat.h"
#include "xpTransferBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// Background hashing through startCalcSHA, drawing a bar until onCalcSHAFinish arrives.
// Returns false when interrupted or stalled (the job is then withdrawn).
bool hashInBackground(const std::string& file, const xpCliOptions& options, xpConsole& console,
                      xpTransferBoard& board, std::vector<std::string>* list, int* code) {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  board.beginHash(file);
  sdk->startCalcSHA(file);
  xpRateMeter meter;
  uint64_t generation = 0;
  int64_t lastChangeMs = nowMs();
  int64_t lastOffset = -1;
  const std::string name = xpTextFormat::fit(xpTextFormat::baseName(file), 24);
  for (;;) {
    const xpTransferBoard::Entry e =
        board.waitForChange(file, std::chrono::milliseconds(100), &generation);
    const int64_t now = nowMs();
    if (e.phase == xpTransferBoard::Phase::hashed) {
      *list = e.shaList;
      *code = e.hashCode;
      console.commitStatus();
      return true;
    }
    if (xpInterrupt::requested() || now - lastChangeMs > options.stallSeconds * 1000LL) {
      sdk->stopCalcSHA(file);
      console.commitStatus();
      *code = -1;
      return false;
    }
    if (e.hashedOffset != lastOffset) {
      lastOffset = e.hashedOffset;
      lastChangeMs = now;
    }
    meter.add(now, e.hashedOffset);
    console.setStatus(name + " [" + xpTextFormat::bar(e.hashedOffset, e.fileSize, 30) + "] " +
                      std::to_string(xpTextFormat::percent(e.hashedOffset, e.fileSize)) + "% " +
                      xpTextFormat::bytes(e.hashedOffset) + "/" +
                      xpTextFormat::bytes(e.fileSize) + " " +
                      xpTextFormat::speed(meter.bytesPerSecond()) + " ETA " +
                      xpTextFormat::duration(meter.secondsLeft(e.fileSize)));
  }
}

}  // namespace

int xpShaCommand::run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board) {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  int failures = 0;
  for (const std::string& file : options.files) {
    if (xpInterrupt::requested()) return 130;
    std::vector<std::string> list;
    int code = 0;
    if (options.background) {
      if (!hashInBackground(file, options, console, board, &list, &code)) {
        console.printErr("xpupload: hashing " + file +
                         (xpInterrupt::requested() ? " interrupted" : " stalled"));
        if (xpInterrupt::requested()) return 130;
        ++failures;
        continue;
      }
    } else {
      list = sdk->calcSHA(file);
    }
    if (code != 0 || list.empty()) {
      console.printErr("xpupload: cannot hash " + file +
                       (code != 0 ? " (code " + std::to_string(code) + ")" : ""));
      ++failures;
      continue;
    }
    std::string text;
    if (options.files.size() > 1) text += "# " + file + "\n";
    for (const std::string& entry : list) text += xpTextFormat::hex(entry) + "\n";
    text.pop_back();
    console.printOut(text);
  }
  return failures == 0 ? 0 : 1;
}
