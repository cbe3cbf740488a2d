/*
 * Hashes one file on the library's side while the calling thread watches the transfer board and
 * draws the progress. The board entry is begun before the library starts. Each pass waits up to
 * about 100 ms for that entry, then ends on a result, an interrupt or a stall, or else shows a bar
 * or a plain line.
 */
#include "xpBackgroundHash.h"

#include "xpConsole.h"
#include "xpInterrupt.h"
#include "xpRESTfulSDK.h"
#include "xpRateMeter.h"
#include "xpSteadyClock.h"
#include "xpTextFormat.h"
#include "xpToolText.h"
#include "xpTransferBoard.h"

xpBackgroundHash::Outcome xpBackgroundHash::run(const std::string& file, int stallSeconds,
                                                bool plainLines, xpConsole& console,
                                                xpTransferBoard& board,
                                                std::vector<std::string>* list, int* code) {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  board.beginHash(file);
  sdk->startCalcSHA(file);
  xpRateMeter meter;
  uint64_t generation = 0;
  const int64_t startMs = xpSteadyClock::nowMs();
  int64_t lastChangeMs = startMs;
  int64_t lastPlainMs = startMs;
  // No offset is -1, so the first pass counts as a change even when nothing is hashed yet.
  int64_t lastOffset = -1;
  const std::string name = xpTextFormat::fit(xpTextFormat::printable(xpTextFormat::baseName(file)), 24);
  for (;;) {
    const xpTransferBoard::Entry e =
        board.waitForChange(file, std::chrono::milliseconds(100), &generation);
    const int64_t now = xpSteadyClock::nowMs();
    // Tested before the interrupt and the stall, so a result that has already arrived is returned,
    // not thrown away.
    if (e.phase == xpTransferBoard::Phase::hashed) {
      *list = e.shaList;
      *code = e.hashCode;
      console.clearStatus();
      return Outcome::done;
    }
    if (e.hashedOffset != lastOffset) {
      lastOffset = e.hashedOffset;
      lastChangeMs = now;
    }
    const bool interrupted = xpInterrupt::requested();
    // With stallSeconds 120 the offset may stand still for 120000 ms; anything longer ends the
    // wait. An interrupt wins when both hold.
    if (interrupted || now - lastChangeMs > stallSeconds * 1000LL) {
      sdk->stopCalcSHA(file);
      console.clearStatus();
      return interrupted ? Outcome::interrupted : Outcome::stalled;
    }
    meter.add(now, e.hashedOffset);
    const std::string figures = xpTextFormat::figures(
        e.hashedOffset, e.fileSize, meter.bytesPerSecond(), meter.secondsLeft(e.fileSize));
    if (console.live()) {
      console.setStatus(name + " " + xpToolText::say(xpText::progressHashing) + " [" +
                        xpTextFormat::bar(e.hashedOffset, e.fileSize, 24) + "] " + figures);
    } else if (plainLines && now - lastPlainMs >= 2000) {
      lastPlainMs = now;
      console.printOut(xpToolText::say(xpText::progressHashingPlain, {name, figures}));
    }
  }
}
