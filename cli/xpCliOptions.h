// xpCliOptions: the command line of the host tool, parsed once on the main thread.
//
//   xpupload sha [--background] [log options] FILE...
//   xpupload put [options] FILE|DIR...
//
// Complaints about the command line come in the language asked for (--lang, or the locale).
// Options and files may come in any order; "--" ends the options. Secrets never come from the
// command line (other users can read it): the proxy password comes from the environment
// variable XPUPLOAD_PROXY_PASSWORD or a prompt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xpPathFilter.h"
#include "xpRetryPolicy.h"

class xpCliOptions {
 public:
  enum class Command { none, help, version, sha, put };

  Command command = Command::none;
  Command helpTopic = Command::none;  // with help: the command it was asked for, if any
  std::vector<std::string> files;

  // Both commands. Terminal log level: 0 none (the default: library lines stay off the
  // terminal), 1 error, 2 info, 3 dev. The log file, when given, takes every line.
  int logLevel = 0;
  std::string logFile;
  // Messages in Chinese: from the locale unless --lang (or its alias --english) says.
  bool chinese = false;
  // --no-cache: the hash cache (xpHashCache) is neither read nor written.
  bool noCache = false;

  // sha
  bool background = false;

  // put
  std::string server;      // HOST[:PORT]; empty: start the reference server in-process
  std::string reportHost;  // HOST[:PORT]; empty: the upload server
  std::string caFile;
  std::string proxy;       // HOST:PORT
  std::string proxyUser;
  int64_t uin = 10001;
  std::string key;         // empty: derived from the embedded server's secret
  bool keyGiven = false;
  std::string keyCommand;  // run through the shell for each file's key (xpKeyCommand)
  bool testEnv = false;
  bool json = false;
  bool quiet = false;      // -q: only failures and the summary
  bool recursive = false;  // -r: directories are walked for regular files
  bool follow = false;     // --follow: symbolic links inside a walked tree are followed
  // --include and --exclude, in command-line order (xpPathFilter tells how they apply).
  std::vector<xpPathFilter::Rule> filterRules;
  bool dryRun = false;     // --dry-run: list what would be uploaded; hash and send nothing
  int jobs = 3;            // files in flight at once
  int stallSeconds = 120;  // a transfer with no event for this long is stopped
  uint64_t limitRate = 0;  // upload bytes per second for all files together; 0: no limit
  int embeddedDelayMs = 0; // the embedded server waits so long before each answer (tests, demos)
  // Tries after the first for a file whose failure a later try can pass (xpRetryPolicy),
  // and the wait before the second try (later waits double).
  int retries = xpRetryPolicy::kDefaultRetries;
  int64_t retryWaitMs = xpRetryPolicy::kDefaultFirstWaitMs;

  // Parses argv; on failure returns false with the reason in *error. localeChinese is the
  // language of the user's locale, used unless the command line names one.
  bool parse(int argc, const char* const* argv, bool localeChinese, std::string* error);

  // The help of `command` (sha or put), or of the whole tool, in the language set at start.
  static std::string usage(Command command);
};
