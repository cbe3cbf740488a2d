// UploadFixture: the base of tests that upload through the library to the reference server.
// SetUp starts an xpReferenceServer on 127.0.0.1 (ephemeral port, generated CA) and points
// the core at it (setUploadHost, setCAFile, and the report host at its report endpoint);
// TearDown stops it after CoreFixture has cancelled the test's tasks. Files carry seeded random bytes so that different files never share
// content (the server's store would turn a repeat into an instant upload).
//
// Use from the test's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/xpReferenceServer.h"
#include "support/CoreFixture.h"

class UploadFixture : public CoreFixture {
 protected:
  static constexpr int64_t kUin = 4242;  // the uin CoreFixture::createTask sends

  void SetUp() override;
  void TearDown() override;

  // Server options for SetUp; override to change the grant or inject faults from the start.
  virtual xpReferenceServer::Options serverOptions();
  // Stops the server and starts a new one over the same data directory (partial uploads
  // survive); the core is pointed at the new port.
  bool restartServer();
  void pointCoreAtServer();

  // size bytes of random data from seed, written to name; returns the path.
  std::string writeRandomFile(const std::string& name, int64_t size, uint32_t seed);
  // The block state list of a file, from the library's own calcSHA.
  static std::vector<std::string> blockStates(const std::string& path);
  // Lowercase hex SHA-1 of a whole file, computed with OpenSSL as an independent check.
  static std::string fileSha1Hex(const std::string& path);
  // createTask with the file's real block states and the key the server expects.
  std::string createUpload(const std::string& path);
  std::string createUpload(const std::string& path, const std::vector<std::string>& sha);
  // Creates and starts; returns the task ID.
  std::string startUpload(const std::string& path);
  // The final event of taskID (fails the test if none arrives within kWait).
  TestDelegate::TaskEvent waitFinal(const std::string& taskID,
                                    std::chrono::milliseconds timeout = kLongWait);

  static constexpr std::chrono::milliseconds kLongWait{120000};

  std::unique_ptr<xpReferenceServer> server_;
  std::string serverDir_;
};
