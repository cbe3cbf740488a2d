#include "xpShaCommand.h"

#include <string>
#include <vector>

#include "xpBackgroundHash.h"
#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpFailureCause.h"
#include "xpFileList.h"
#include "xpInterrupt.h"
#include "xpRESTfulSDK.h"
#include "xpTextFormat.h"
#include "xpTransferBoard.h"

int xpShaCommand::run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board) {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  int failures = 0;
  xpFileList::Rules rules;
  rules.allowEmpty = true;
  rules.chinese = options.chinese;
  for (const xpFileList::Item& item : xpFileList::build(options.files, rules)) {
    if (xpInterrupt::requested()) return xpInterrupt::exitStatus();
    const std::string& file = item.path;
    if (!item.problem.empty()) {
      console.printErr("xpupload: cannot hash " + file + ": " + item.problem);
      ++failures;
      continue;
    }
    std::vector<std::string> list;
    int code = 0;
    if (options.background) {
      const xpBackgroundHash::Outcome outcome = xpBackgroundHash::run(
          file, options.stallSeconds, false, console, board, &list, &code);
      if (outcome == xpBackgroundHash::Outcome::interrupted) {
        console.printErr("xpupload: interrupted while hashing " + file);
        return xpInterrupt::exitStatus();
      }
      if (outcome == xpBackgroundHash::Outcome::stalled) {
        console.printErr("xpupload: hashing " + file + " stalled");
        ++failures;
        continue;
      }
    } else {
      list = sdk->calcSHA(file);
      if (xpInterrupt::requested()) {
        console.printErr("xpupload: interrupted while hashing " + file);
        return xpInterrupt::exitStatus();
      }
    }
    if (code != 0 || list.empty()) {
      // The file object noted why it failed; a background job's code may say it too.
      const int osError = board.fileError(file);
      std::string cause = osError != 0 ? xpFailureCause::osErrorText(osError)
                                       : (code != 0 ? "code " + std::to_string(code)
                                                    : "the file could not be read");
      console.printErr("xpupload: cannot hash " + file + ": " + cause);
      ++failures;
      continue;
    }
    if (options.files.size() > 1) console.printOut("# " + file);
    for (const std::string& entry : list) console.printOut(xpTextFormat::hex(entry));
  }
  return failures == 0 ? 0 : 1;
}
