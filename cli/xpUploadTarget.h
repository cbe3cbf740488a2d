// xpUploadTarget: where a `put` run uploads to, set up before the first file. Without
// --server it starts the reference server in-process (fresh CA, its own report endpoint) and
// can derive upload keys and check stored copies; with --server it takes the given host, key
// and CA, and sends statistics only to a --report-host the user named. It applies the upload
// host, report host, CA, test path, language and proxy to the library. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xpClosedPort.h"
#include "xpScratchDir.h"

class xpCliOptions;
class xpConsole;
class xpReferenceServer;
struct xpFileResult;

class xpUploadTarget {
 public:
  xpUploadTarget(const xpCliOptions& options, xpConsole& console);
  ~xpUploadTarget();

  // Starts the embedded server when needed and applies the settings; false after printing
  // why it could not.
  bool setUp();
  // The dotted IPv4 address the packets carry.
  const std::string& serverIP() const { return serverIP_; }
  // The upload server as given (name or address), its port and the CA file the library
  // verifies it with (empty: the system store), once set up.
  const std::string& serverName() const { return serverName_; }
  int serverPort() const { return serverPort_; }
  const std::string& caFile() const { return caFile_; }
  // The upload key for a file with this whole-file digest (raw bytes): --key, or derived
  // from the embedded server's secret. A --key-command's keys come from xpKeyRunner.
  bool uploadKey(const std::string& digest, std::string* key, std::string* error) const;
  // Embedded server only: compares the stored copy with the source read apart from the
  // library; sets result->verified and, on a mismatch, the failure. Does nothing otherwise.
  void verify(xpFileResult* result) const;
  // Stops the embedded server and removes its temporary folder.
  void tearDown();

 private:
  const xpCliOptions& options_;
  xpConsole& console_;
#if XPUPLOAD_CLI_EMBEDDED_SERVER  // not on Windows, where the server is not built
  xpScratchDir scratch_;  // the server's data; declared first, so removed after it stops
  std::unique_ptr<xpReferenceServer> server_;
#endif
  xpClosedPort noReports_;
  std::string serverIP_;
  std::string serverName_;
  int serverPort_ = 0;
  std::string caFile_;
};
