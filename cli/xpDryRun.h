// xpDryRun: `put --dry-run`. Lists the files as a real run would (the same checks, the same
// --include/--exclude rules) and says of each whether it would be uploaded or, if not, why;
// it starts no server and hashes and sends nothing. Text lines go to stdout, a file that
// would fail to stderr (as in a real run); --json gives one "plan" event per file and a
// summary. Main thread only.
#pragma once

class xpCliOptions;
class xpConsole;

class xpDryRun {
 public:
  // 0 when every file listed could be uploaded or is left out on purpose; 1 when any could
  // not be used (a real run would fail it).
  static int run(const xpCliOptions& options, xpConsole& console);
};
