/*
 * Puts the library under test behind its C entry points while reusing the base fixture's server,
 * directory and delegate. Callbacks travel from the library through table_ to delegate_, whose
 * recorded events progressOf filters by task. An upload goes through hashing, creation and start
 * in that order, because the key depends on the digest at the end of the hash list.
 */
#include "support/CInterfaceFixture.h"

#include <memory>

#include "support/xpCTableHost.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

void CInterfaceFixture::SetUp() {
  UploadFixture::SetUp();
  // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be checked
  // here before delegate_, dir_ and server_ are used.
  if (HasFatalFailure()) return;
  // Callbacks may still come between the tests of one process: the delegates live on.
  static auto* kept = new std::vector<std::shared_ptr<TestDelegate>>();
  // The vector is never deleted, so this reference outlives the fixture and even static
  // destruction at exit.
  kept->push_back(delegate_);
  table_ = xpCTableFor(delegate_.get());
  ASSERT_EQ(xpupload_init(dir_.path().c_str(), "c-host", "linux", "1.0", "c-qua", 7, &table_),
            XPUPLOAD_OK);
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  // These three come before the C setters below; the other way round they would overwrite the
  // values being tested.
  core->setUploadHost(kUnreachableLocalHost);
  core->setReportHost(kUnreachableLocalHost);
  core->setCAFile(dir_.filePath("no-such-ca.pem"));
  const std::string upload = "127.0.0.1:" + std::to_string(server_->httpsPort());
  const std::string report = "127.0.0.1:" + std::to_string(server_->reportPort());
  ASSERT_EQ(xpupload_set_upload_host(upload.c_str()), XPUPLOAD_OK);
  ASSERT_EQ(xpupload_set_report_host(report.c_str()), XPUPLOAD_OK);
  ASSERT_EQ(xpupload_set_ca_file(server_->caPemPath().c_str()), XPUPLOAD_OK);
}

void CInterfaceFixture::TearDown() {
  xpupload_set_upload_rate_limit(0);
  xpupload_set_eng_lang(0);
  xpupload_set_test_upload_env(0);
  xpupload_set_http_proxy(nullptr, 0, nullptr, nullptr);
  UploadFixture::TearDown();
}

std::string CInterfaceFixture::cCalcSha(const std::string& path, int32_t* status) {
  return xpCCalcSha(path, status);
}

std::string CInterfaceFixture::cCreate(const std::string& path, const std::string& states,
                                       const std::string& key) {
  TestDelegate::forbidInLogs(key);
  const std::string taskID = xpCCreateTask(kUin, path, states, key);
  // EXPECT is used because ASSERT needs a void function; after a failure the empty ID is still
  // recorded and returned.
  EXPECT_FALSE(taskID.empty());
  createdTaskIDs_.push_back(taskID);
  return taskID;
}

std::string CInterfaceFixture::cStart(const std::string& path) {
  const std::string states = cCalcSha(path);
  // The digest is the last entry: of three entries, substr skips two. Hashing that failed gives an
  // empty list, and without the size check the subtraction would wrap and substr would throw.
  const std::string digest =
      states.size() >= XPUPLOAD_BLOCK_STATE_SIZE
          ? states.substr(states.size() - XPUPLOAD_BLOCK_STATE_SIZE)
          : std::string();
  const std::string taskID = cCreate(path, states, server_->uploadKey(kUin, digest));
  EXPECT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
  return taskID;
}

std::vector<TestDelegate::TaskEvent> CInterfaceFixture::progressOf(const std::string& taskID) const {
  std::vector<TestDelegate::TaskEvent> out;
  for (const TestDelegate::TaskEvent& e : delegate_->events()) {
    if (e.kind == TestDelegate::TaskEvent::Progress && e.taskID == taskID) out.push_back(e);
  }
  return out;
}
