// xpToolText: every line the tool writes in its own words, in English and in Chinese, looked
// up by id. Both languages sit in one table of two columns, so no text exists in one language
// only (the compiler checks that the table has a row for every id, in id order). The options'
// own texts (their help lines and what each wants) sit in the table of options
// (xpCliOptions.cpp), one row per option, in both languages just the same.
//
// Placeholders {1} to {9} take the arguments by position: the two languages order them as
// each needs. The language is set once on the main thread before any other thread starts;
// any thread may read texts afterwards.
#pragma once

#include <initializer_list>
#include <string>

enum class xpText : int {
  // usage and version
  usageHint,
  usageHintCommand,
  usageCommands,
  usageSha,
  usagePutWithEmbeddedServer,
  usagePutWithoutEmbeddedServer,
  usageLogHeading,
  usageExitStatus,
  usageHelpAndVersion,
  versionComponents,
  // command line errors
  optMissingCommand,
  optUnknownCommand,
  optNeedsValue,
  optBadValue,
  optUnknownForSha,
  optUnknown,
  optNoFile,
  optServerNeedsKey,
  optServerNeedsKeyOrCommand,
  optKeyAndKeyCommand,
  optKeyCommandUnavailable,
  optDelayNeedsEmbedded,
  optProxyUserNeedsProxy,
  optFollowNeedsRecursive,
  // setting up
  proxyNoPassword,
  proxyPrompt,
  noEmbeddedServer,
  cannotStartServer,
  serverStarted,
  cannotReservePort,
  cannotWriteLog,
  logFifoWithoutReader,
  logReaderTooSlow,
  logLinesLost,
  cannotCreateScratch,
  noScratchSupport,
  // listing
  listIsFolder,
  listCannotOpen,
  listNotRegular,
  listCannotReadFolder,
  // trees, filters, the dry run and the hash cache
  usageCacheHeading,
  optFilterNeedsRecursive,
  warnSkippedEmpty,
  summarySkippedEmpty,
  summaryExcluded,
  skipLink,
  skipExcludedBy,
  skipNoInclude,
  dryUpload,
  drySkip,
  dryFail,
  drySummary,
  cacheHit,
  cacheIgnored,
  cacheForeign,
  cacheDamaged,
  cacheCannotWrite,
  cacheForgotten,
  // progress
  progressPlain,
  progressAll,
  progressFiles,
  progressMoreInFlight,
  progressHashing,
  progressHashingPlain,
  progressRetryWait,
  figuresLeft,
  // results and summary
  resultStopped,
  resultFailed,
  resultUploaded,
  resultVerified,
  resultCode,
  resultCodeMessage,
  resultWithCode,
  resultTries,
  retryWaiting,
  networkChanged,
  networkWaiting,
  networkBack,
  progressNetworkWait,
  summaryFailure,
  seconds,
  summaryHead,
  summaryRetried,
  summaryNotStarted,
  summaryLinksSkipped,
  summaryInterrupted,
  summaryTotals,
  summaryRateLimit,
  // the tool's own failure messages
  msgInterruptedHashing,
  msgInterrupted,
  msgInterruptedWaitingToRetry,
  msgStopped,
  msgCannotHash,
  msgHashingStalled,
  msgStalled,
  msgNoStopConfirmation,
  msgStoredCopy,
  interruptedAgain,
  stopTooSlow,
  msgNoKey,
  // sha
  shaCannotHash,
  shaInterrupted,
  shaStalled,
  shaUnreadable,
  // causes
  causeEmptyFile,
  causeSystemError,
  causeNetworkFailure,
  causeHttpStatus,
  causeCannotRead,
  causeReadShort,
  causeChannelData,
  causeChannelCheck,
  causeNoFileObject,
  causeCannotOpenOrRead,
  causeServerRefused,
  causeServerRefusedCode,
  causeStoredCopyDiffers,
  causeCertificateExpired,
  causeCertificateNameMismatch,
  causeProxyRefusedCredentials,
  causeProxyWantsCredentials,
  causeFileChanged,
  // what changed in a file during its upload
  changeDeleted,
  changeReplaced,
  changeSize,
  changeModified,
  // the key command
  keyCannotRun,
  keyInterrupted,
  keyTimedOut,
  keyFailedStatus,
  keyKilled,
  keyPrintedNone,
  keyStoppedForTerminal,
  keyOutputHeld,
  keyRunning,
  keyInterruptedFile,
  keyWithStderr,
  keyUnavailable,
  count
};

class xpToolText {
 public:
  // Main thread, before other threads start.
  static void setChinese(bool chinese);
  static bool chinese();

  // The text with its placeholders, in the chosen or the given language.
  static const char* raw(xpText id, bool chinese);
  // The text with {1}.. replaced by the arguments, in the language set at start.
  static std::string say(xpText id, std::initializer_list<std::string> args = {});
  // The same in the given language (for the pure functions that take one).
  static std::string sayIn(bool chinese, xpText id, std::initializer_list<std::string> args = {});
};
