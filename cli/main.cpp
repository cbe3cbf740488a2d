// xpupload: the command-line host of the upload library. It reaches the library only through
// include/ and the shared library, as any host application would.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include "xpWidePath.h"
#endif

#include "xpCliDelegate.h"
#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpHashCache.h"
#include "xpInterrupt.h"
#include "xpJsonText.h"
#include "xpLocale.h"
#include "xpLogSink.h"
#include "xpPutCommand.h"
#include "xpRESTfulSDK.h"
#include "xpShaCommand.h"
#include "xpTextFormat.h"
#include "xpToolText.h"
#include "xpupload.h"
#include "xpTransferBoard.h"
#include "xpVersionText.h"

#ifndef XPUPLOAD_CLI_VERSION
#define XPUPLOAD_CLI_VERSION "0"
#endif

namespace {

// --json: every board event becomes one line with the library's figures as reported.
void observeAsJson(xpTransferBoard& board, const std::shared_ptr<xpConsole>& console) {
  std::weak_ptr<xpConsole> weak = console;
  board.setObserver([weak](const std::string& fileID, const xpTransferBoard::Entry& e,
                           const char* event) {
    auto out = weak.lock();
    if (!out) return;
    nlohmann::json j = {{"event", event}, {"fileSize", e.fileSize}};
    xpJsonText::putName(j, "file", fileID);
    const std::string kind = event;
    if (kind == "hash") {
      j["hashedSize"] = e.hashedOffset;
    } else if (kind == "hashed") {
      j["code"] = e.hashCode;
      j["blocks"] = e.shaList.size();
    } else {
      j["taskID"] = e.taskID;
      j["uploadedSize"] = e.uploadedSize;
      if (kind == "progress") {
        j["speed"] = e.speed;
        j["exSpeed"] = e.exSpeed;
        j["gainSpeed"] = e.gainSpeed;
        j["flowState"] = e.flowState;
      } else if (kind == "finish") {
        j["code"] = e.resultCode;
        j["message"] = xpJsonText::text(e.resultMessage);
      }
    }
    out->printOut(xpJsonText::dump(j));
  });
}

int runTool(int argc, const char* const* argv) {
  // First, before any thread exists: every later thread inherits the blocked signals.
  xpInterrupt::install();
  xpCliOptions options;
  std::string error;
#ifndef _WIN32
  // The system's texts (strerror) in the user's language too; numbers keep the C format.
  std::setlocale(LC_MESSAGES, "");
#endif
  const bool parsed = options.parse(argc, argv, xpLocale::prefersChinese(), &error);
  xpToolText::setChinese(options.chinese);  // before any other thread starts
  if (!parsed) {
    // After an error in one command's options, the help of that command.
    const char* command = options.command == xpCliOptions::Command::put   ? "put"
                          : options.command == xpCliOptions::Command::sha ? "sha"
                                                                          : nullptr;
    const std::string hint = command != nullptr
                                 ? xpToolText::say(xpText::usageHintCommand, {command})
                                 : xpToolText::say(xpText::usageHint);
    std::fprintf(stderr, "xpupload: %s\n%s\n", xpTextFormat::printable(error).c_str(),
                 hint.c_str());
    return 2;
  }
  if (options.command == xpCliOptions::Command::help) {
    std::fputs(xpCliOptions::usage(options.helpTopic).c_str(), stdout);
    return 0;
  }
  if (options.command == xpCliOptions::Command::version) {
    std::printf("xpupload %s\n%s\n", XPUPLOAD_CLI_VERSION, xpVersionText::components().c_str());
    return 0;
  }

  // sha writes its lists to stdout, so its bar goes to stderr; put draws on stdout.
  const bool isSha = options.command == xpCliOptions::Command::sha;
  auto console = std::make_shared<xpConsole>(isSha ? stderr : stdout, !options.json);
  auto log = std::make_shared<xpLogSink>(console, options.logLevel);
  if (!options.logFile.empty() && !log->openFile(options.logFile, &error)) {
    std::fprintf(stderr, "xpupload: %s\n", xpTextFormat::printable(error).c_str());
    return 2;
  }
  // Lines no one will see are neither formatted nor handed over (most runs show none).
  xpupload_set_log_level(log->wantedLevel());
  // A second Ctrl-C leaves at once; the half-drawn progress lines go first.
  xpInterrupt::addAbortHook([console] { console->clearStatusIfFree(); });
  auto board = std::make_shared<xpTransferBoard>();
  if (options.json && !options.quiet) observeAsJson(*board, console);
  // A blocking calcSHA cannot be withdrawn; for `sha` the file object ends it on Ctrl-C.
  auto delegate = std::make_shared<xpCliDelegate>(log, board, isSha && !options.background);

  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  // No configuration directory: the tool never calls setIPConfig.
  sdk->init(std::string(), "xpupload-cli", "cli", XPUPLOAD_CLI_VERSION, "xpupload-cli", false, 0,
            delegate);
  // The cache's notes (a hit, a damaged entry ignored) go to the log, as library lines do.
  const xpHashCache cache(options.noCache ? std::string() : xpHashCache::defaultFolder(),
                          [log](const std::string& note) {
                            log->write(2, "RSSDKOG_INFO", "xpHashCache.cpp", "xpHashCache", 0,
                                       "main", note);
                          });
  return isSha ? xpShaCommand::run(options, *console, *board, cache)
               : xpPutCommand::run(options, *console, *board, cache);
}

}  // namespace

#ifdef _WIN32
// The C runtime's argv is in the ANSI code page; the wide command line keeps every file name.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(xpWidePath::toUtf8(wargv[i]));
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // File names reach the console as UTF-8; the user's code page comes back at the end.
  const UINT previousCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  // The tool resolves the server's name itself before the library starts Winsock. No
  // WSACleanup: library threads may still hold sockets when wmain returns.
  WSADATA winsock;
  WSAStartup(MAKEWORD(2, 2), &winsock);
  const int status = runTool(argc, argv.data());
  if (previousCodePage != 0) SetConsoleOutputCP(previousCodePage);
  return status;
}
#else
int main(int argc, char** argv) { return runTool(argc, argv); }
#endif
