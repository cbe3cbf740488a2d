// A host that calls fini at the very end of the process, the way hosts do when their own
// shutdown runs there, for the exit-path tests. It starts COUNT uploads of FILE and returns
// from main; fini then runs from
//
//   static-destructor   the destructor of a global object (constructed before main)
//   static-destructor-report  the same, after sending one statistics record from there
//   atexit-before-init  an atexit handler registered before init
//   atexit-after-init   an atexit handler registered after the uploads started
//
// It returns at once ("none"), once the library reads the file for a data packet ("running")
// or after the first final callback. Like xpExitHost it sets up OpenSSL itself before the library. Exit status 0 when the
// process ended normally; a crash or a deadlock at exit shows as a signal, a sanitizer's
// report or a time-out of the test.
//
//   xpExitPathHost MODE UPLOAD_HOST REPORT_HOST CA_FILE|- KEY FILE COUNT none|running|first-final
#include <openssl/ssl.h>
#include <xpRESTfulSDK.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xpFinalCountingDelegate.h"

namespace {

bool gFiniAtExit = false;    // set by main before it returns, read by the exit-time callers
bool gReportAtExit = false;  // the host's shutdown sends one last statistics record first

void finiAtExit() {
  if (!gFiniAtExit) return;
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  if (gReportAtExit) {
    std::string text = "exit", sha, ip = "127.0.0.1", url = "exit", id = "exit", name = "exit";
    sdk->reportUploadData(3, 1, text, sha, ip, 0, false, 0, 0, 0, false, 0, url, id, name);
  }
  sdk->fini();
}

// The host's application object: its destructor runs after main, during static destruction.
struct Application {
  ~Application() { finiAtExit(); }
} gApplication;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: xpExitPathHost static-destructor|static-destructor-report|"
                 "atexit-before-init|atexit-after-init UPLOAD_HOST REPORT_HOST CA_FILE|- KEY FILE "
                 "COUNT none|running|first-final\n");
    return 2;
  }
  const std::string mode = argv[1];
  gReportAtExit = mode == "static-destructor-report";
  if (mode != "static-destructor" && mode != "atexit-before-init" && mode != "atexit-after-init" &&
      !gReportAtExit) {
    std::fprintf(stderr, "xpExitPathHost: unknown mode %s\n", mode.c_str());
    return 2;
  }
  OPENSSL_init_ssl(0, nullptr);
  if (mode == "atexit-before-init") std::atexit(finiAtExit);

  const std::string ca = argv[4];
  const std::string key = argv[5];
  const std::string file = argv[6];
  const int count = std::atoi(argv[7]);
  const std::string wait = argv[8];

  auto delegate = std::make_shared<xpFinalCountingDelegate>();
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  sdk->init("", "exit-path-host", "test", "1.0", "exit-path-host", false, 1, delegate);
  sdk->setUploadHost(argv[2]);
  sdk->setReportHost(argv[3]);
  if (ca != "-") sdk->setCAFile(ca);
  const std::vector<std::string> sha = sdk->calcSHA(file);
  if (sha.empty()) {
    std::fprintf(stderr, "xpExitPathHost: cannot hash %s\n", file.c_str());
    return 2;
  }
  const int hashReads = delegate->readsSoFar();
  for (int i = 0; i < count; ++i) {
    const std::string taskID =
        sdk->createXpUploadTask(1, file, key, sha, "", "127.0.0.1", 0, false, "", 0, 0, 0);
    sdk->startTask(taskID);
  }
  if (mode == "atexit-after-init") std::atexit(finiAtExit);
  // "running": the library reads the file for a data packet, so control packets went out over
  // open connections and data packets follow when main returns.
  if (wait == "running" && !delegate->waitForUploadsUnderWay(hashReads)) {
    std::fprintf(stderr, "xpExitPathHost: the uploads neither read the file nor ended\n");
    return 3;
  }
  if (wait == "first-final" && !delegate->waitForFirstFinal()) {
    std::fprintf(stderr, "xpExitPathHost: no final callback\n");
    return 3;
  }
  gFiniAtExit = true;
  return 0;
}
