// A host that exits with uploads in flight, for the exit tests: it starts COUNT uploads of
// FILE, optionally waits for the first final callback, calls fini and returns from main at
// once. Like many real hosts it uses OpenSSL itself, set up before the library, so OpenSSL's
// exit-time clean-up is registered before the library could switch it off. Exit status 0
// when main returned normally; a crash at exit shows as a signal (or a sanitizer's report).
//
//   xpExitHost UPLOAD_HOST REPORT_HOST CA_FILE|- KEY FILE COUNT none|first-final
#include <openssl/ssl.h>

#include <xpRESTfulSDK.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xpFinalCountingDelegate.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: xpExitHost UPLOAD_HOST REPORT_HOST CA_FILE|- KEY FILE COUNT "
                         "none|first-final\n");
    return 2;
  }
  OPENSSL_init_ssl(0, nullptr);
  const std::string ca = argv[3];
  const std::string key = argv[4];
  const std::string file = argv[5];
  const int count = std::atoi(argv[6]);
  const bool waitForFinal = std::string(argv[7]) == "first-final";

  auto delegate = std::make_shared<xpFinalCountingDelegate>();
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  sdk->init("", "exit-host", "test", "1.0", "exit-host", false, 1, delegate);
  sdk->setUploadHost(argv[1]);
  sdk->setReportHost(argv[2]);
  if (ca != "-") sdk->setCAFile(ca);
  const std::vector<std::string> sha = sdk->calcSHA(file);
  if (sha.empty()) {
    std::fprintf(stderr, "xpExitHost: cannot hash %s\n", file.c_str());
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    const std::string taskID =
        sdk->createXpUploadTask(1, file, key, sha, "", "127.0.0.1", 0, false, "", 0, 0, 0);
    sdk->startTask(taskID);
  }
  if (waitForFinal && !delegate->waitForFirstFinal()) {
    std::fprintf(stderr, "xpExitHost: no final callback\n");
    return 3;
  }
  sdk->fini();
  return 0;
}
