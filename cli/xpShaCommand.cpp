/*
 * Prints the block state list of each listed file in hex, working through the files one at a time.
 * A list comes from the cache, from a background job or from a direct calcSHA() call, and the
 * three paths meet at one check for failure before anything is stored or printed. A file that
 * fails is counted and the loop moves on, while an interrupt ends the whole run with its own exit
 * status.
 */
#include "xpShaCommand.h"

#include <string>
#include <vector>

#include "xpBackgroundHash.h"
#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpFailureCause.h"
#include "xpFileIdentity.h"
#include "xpFileList.h"
#include "xpHashCache.h"
#include "xpInterrupt.h"
#include "xpRESTfulSDK.h"
#include "xpTextFormat.h"
#include "xpToolText.h"
#include "xpTransferBoard.h"

int xpShaCommand::run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board,
                      const xpHashCache& cache) {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  int failures = 0;
  xpFileList::Rules rules;
  rules.allowEmpty = true;
  rules.chinese = options.chinese;
  for (const xpFileList::Item& item : xpFileList::build(options.files, rules)) {
    if (xpInterrupt::requested()) return xpInterrupt::exitStatus();
    const std::string& file = item.path;
    if (item.skip != xpFileList::Skip::none) continue;  // only walked folders have these
    if (!item.problem.empty()) {
      console.printErr("xpupload: " + xpToolText::say(xpText::shaCannotHash, {file, item.problem}));
      ++failures;
      continue;
    }
    std::vector<std::string> list;
    int code = 0;
    // Taken before any read and used for both lookup() and store(). Taken after hashing, it could
    // file a list under a state the file reached only midway.
    const xpFileIdentity before = xpFileIdentity::of(file);
    const bool cached = cache.lookup(file, before, &list);
    if (cached) {
      // Known from an earlier hashing of this very file: nothing to read.
    } else if (options.background) {
      const xpBackgroundHash::Outcome outcome = xpBackgroundHash::run(
          file, options.stallSeconds, false, console, board, &list, &code);
      if (outcome == xpBackgroundHash::Outcome::interrupted) {
        console.printErr("xpupload: " + xpToolText::say(xpText::shaInterrupted, {file}));
        return xpInterrupt::exitStatus();
      }
      if (outcome == xpBackgroundHash::Outcome::stalled) {
        console.printErr("xpupload: " + xpToolText::say(xpText::shaStalled, {file}));
        ++failures;
        continue;
      }
    } else {
      list = sdk->calcSHA(file);
      // Checked before the empty-list test below, so a stopped hashing is reported as interrupted
      // and not as an unreadable file.
      if (xpInterrupt::requested()) {
        console.printErr("xpupload: " + xpToolText::say(xpText::shaInterrupted, {file}));
        return xpInterrupt::exitStatus();
      }
    }
    // Only the background path can set code, so after a direct call an empty list is the one sign
    // of failure.
    if (code != 0 || list.empty()) {
      // The file object noted why it failed; a background job's code may say it too.
      const int osError = board.fileError(file);
      std::string cause = osError != 0 ? xpFailureCause::osErrorText(osError)
                                       : (code != 0 ? xpToolText::say(xpText::resultCode,
                                                                      {std::to_string(code)})
                                                    : xpToolText::say(xpText::shaUnreadable));
      console.printErr("xpupload: " + xpToolText::say(xpText::shaCannotHash, {file, cause}));
      ++failures;
      continue;
    }
    if (!cached) cache.store(file, before, list);
    // Counts the arguments given, not the successes: with two files of which one fails, the other
    // still gets its heading.
    if (options.files.size() > 1) console.printOut("# " + file);
    for (const std::string& entry : list) console.printOut(xpTextFormat::hex(entry));
  }
  // The count is reduced to 1 because a raw count could wrap: on POSIX systems 256 failures would
  // read as status 0.
  return failures == 0 ? 0 : 1;
}
