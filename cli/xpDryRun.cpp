#include "xpDryRun.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpFailureCause.h"
#include "xpFileList.h"
#include "xpJsonText.h"
#include "xpTextFormat.h"
#include "xpToolText.h"

namespace {

// Why a file found in a folder is left out, in the words of the skip lines.
std::string skipReason(const xpFileList::Item& item, const xpCliOptions& options) {
  switch (item.skip) {
    case xpFileList::Skip::link:
      return xpToolText::say(xpText::skipLink);
    case xpFileList::Skip::empty:
      return xpFailureCause::emptyFile(options.chinese);
    case xpFileList::Skip::excluded:
      if (item.rule >= 0 && static_cast<size_t>(item.rule) < options.filterRules.size()) {
        const xpPathFilter::Rule& rule = options.filterRules[static_cast<size_t>(item.rule)];
        return xpToolText::say(xpText::skipExcludedBy,
                               {rule.include ? "--include" : "--exclude", rule.pattern});
      }
      return xpToolText::say(xpText::skipNoInclude);
    case xpFileList::Skip::none:
      break;
  }
  return std::string();
}

const char* skipName(xpFileList::Skip skip) {
  switch (skip) {
    case xpFileList::Skip::link:
      return "link";
    case xpFileList::Skip::empty:
      return "empty";
    case xpFileList::Skip::excluded:
      return "excluded";
    case xpFileList::Skip::none:
      break;
  }
  return "";
}

}  // namespace

int xpDryRun::run(const xpCliOptions& options, xpConsole& console) {
  int upload = 0, skipped = 0, failing = 0;
  int64_t bytes = 0;
  for (const xpFileList::Item& item :
       xpFileList::build(options.files, xpFileList::putRules(options))) {
    std::string action, cause;
    if (item.skip != xpFileList::Skip::none) {
      ++skipped;
      action = "skip";
      cause = skipReason(item, options);
    } else if (!item.problem.empty()) {
      ++failing;
      action = "fail";
      cause = item.problem;
    } else {
      ++upload;
      bytes += item.size;
      action = "upload";
    }
    if (options.json) {
      nlohmann::json j = {{"event", "plan"}, {"action", action}, {"fileSize", item.size}};
      xpJsonText::putName(j, "file", item.path);
      if (!cause.empty()) j["cause"] = xpJsonText::text(cause);
      if (item.skip != xpFileList::Skip::none) j["reason"] = skipName(item.skip);
      console.printOut(xpJsonText::dump(j));
    } else if (action == "upload") {
      if (!options.quiet) {
        console.printOut(
            xpToolText::say(xpText::dryUpload, {item.path, xpTextFormat::bytes(item.size)}));
      }
    } else if (action == "skip") {
      if (!options.quiet) console.printOut(xpToolText::say(xpText::drySkip, {item.path, cause}));
    } else {
      console.printErr(xpToolText::say(xpText::dryFail, {item.path, cause}));
    }
  }
  if (options.json) {
    const nlohmann::json j = {{"event", "summary"}, {"dryRun", true},  {"upload", upload},
                              {"bytes", bytes},     {"skipped", skipped}, {"failed", failing}};
    console.printOut(xpJsonText::dump(j));
  } else {
    console.printOut(xpToolText::say(xpText::drySummary,
                                     {std::to_string(upload), xpTextFormat::bytes(bytes),
                                      std::to_string(skipped), std::to_string(failing)}));
  }
  return failing == 0 ? 0 : 1;
}
