// CInterfaceFixture: an UploadFixture whose library is driven through the C interface. SetUp
// calls xpupload_init with a C table over the fixture's TestDelegate (support/xpCTableHost)
// and the test's directory as the configuration path, moves the core away from the server and
// back only through the C setters (so every upload that arrives proves them); TearDown resets
// the C settings a test may have changed. The helpers make and start uploads through the C
// calls. Use from the test's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/UploadFixture.h"
#include "xpupload.h"

class CInterfaceFixture : public UploadFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // xpupload_calc_sha's list as one byte string; "" when it fails (its status in *status).
  static std::string cCalcSha(const std::string& path, int32_t* status = nullptr);
  // Creates an upload of path with its block states and key through xpupload_create_task;
  // the fixture cancels it at the end.
  std::string cCreate(const std::string& path, const std::string& states, const std::string& key);
  // Hashes, creates and starts through the C calls, with the key the server expects.
  std::string cStart(const std::string& path);
  // The recorded progress callbacks of taskID.
  std::vector<TestDelegate::TaskEvent> progressOf(const std::string& taskID) const;

  xpupload_callbacks table_{};
};
