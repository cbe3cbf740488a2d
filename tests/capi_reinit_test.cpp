// The C interface after xpupload_fini: every work call says the library has ended, and a new
// xpupload_init brings it back, uploads and statistics both, against the reference server.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/CInterfaceFixture.h"
#include "support/xpReportBody.h"
#include "xpupload.h"

namespace {

using Event = TestDelegate::TaskEvent;
using Command = xpReferenceServer::Command;
constexpr int64_t kBlock = XPUPLOAD_BLOCK_SIZE;

using CReinitTest = CInterfaceFixture;

xpupload_report_params hostRecord(uint64_t uin) {
  xpupload_report_params p{};
  p.struct_size = sizeof p;
  p.action = 9;
  p.uin = uin;
  p.file_sha = "";
  p.server_ip = "127.0.0.1";
  return p;
}

TEST_F(CReinitTest, AfterFiniEveryWorkCallSaysTheLibraryHasEnded) {
  const std::string path = writeRandomFile("reinit-ended.bin", kBlock + 9, 91);
  const std::string states = cCalcSha(path);
  ASSERT_FALSE(states.empty());
  const std::string before = cCreate(path, states, "reinit-key-before-fini");
  ASSERT_EQ(xpupload_fini(), XPUPLOAD_OK);

  xpupload_task_params task{};
  task.struct_size = sizeof task;
  task.path = path.c_str();
  task.check_key = "reinit-key-after-fini";
  task.block_states = reinterpret_cast<const uint8_t*>(states.data());
  task.block_state_count = states.size() / XPUPLOAD_BLOCK_STATE_SIZE;
  char* id = reinterpret_cast<char*>(&task);  // must come back NULL
  int64_t size = -1;
  uint8_t* list = reinterpret_cast<uint8_t*>(&task);
  size_t count = 99;
  const xpupload_report_params record = hostRecord(771001);
  struct Case {
    const char* name;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"create_task", [&] { return xpupload_create_task(&task, &id); }},
      {"start_task", [&] { return xpupload_start_task(before.c_str()); }},
      {"stop_task", [&] { return xpupload_stop_task(before.c_str()); }},
      {"get_file_size", [&] { return xpupload_get_file_size(path.c_str(), &size); }},
      {"calc_sha", [&] { return xpupload_calc_sha(path.c_str(), &list, &count); }},
      {"start_calc_sha", [&] { return xpupload_start_calc_sha(path.c_str()); }},
      {"stop_calc_sha", [&] { return xpupload_stop_calc_sha(path.c_str()); }},
      {"reset_connection", [&] { return xpupload_reset_connection(); }},
      {"report_upload_data", [&] { return xpupload_report_upload_data(&record); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), XPUPLOAD_E_NOT_INITIALIZED);
  }
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  // The settings are still taken, and a second fini has nothing to do.
  EXPECT_EQ(xpupload_set_eng_lang(1), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_fini(), XPUPLOAD_OK);
  // The task made before fini ended once, by the cancellation, and never started.
  const auto final = delegate_->waitForFinal(before, kWait);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->kind, Event::Stop);
  EXPECT_EQ(server_->requestCount(Command::Control), 0u);
}

TEST_F(CReinitTest, InitAfterFiniUploadsAgainAndReportsAgain) {
  ASSERT_EQ(xpupload_fini(), XPUPLOAD_OK);
  const xpupload_report_params ended = hostRecord(771002);
  EXPECT_EQ(xpupload_report_upload_data(&ended), XPUPLOAD_E_NOT_INITIALIZED);

  ASSERT_EQ(xpupload_init(dir_.path().c_str(), "c-host", "linux", "1.0", "c-qua", 7, &table_),
            XPUPLOAD_OK);
  const std::string path = writeRandomFile("reinit-again.bin", 3 * kBlock + 17, 92);
  const std::string taskID = cStart(path);
  const Event event = waitFinal(taskID);
  EXPECT_EQ(event.kind, Event::Finish);
  EXPECT_EQ(event.code, 0) << event.message;
  const std::string states = cCalcSha(path);
  EXPECT_EQ(server_->storedFileSha1(states.substr(states.size() - XPUPLOAD_BLOCK_STATE_SIZE)),
            fileSha1Hex(path));

  // Statistics flow again: the task's own record, and a host record sent now. Records of a
  // kind go out one after another, so the one refused after fini would have come first.
  EXPECT_NE(xpReportBody::waitForRecordOf(*server_, std::to_string(kUin), kWait, 2), "");
  const xpupload_report_params again = hostRecord(771003);
  ASSERT_EQ(xpupload_report_upload_data(&again), XPUPLOAD_OK);
  EXPECT_NE(xpReportBody::waitForRecordOf(*server_, "771003", kWait), "");
  EXPECT_EQ(xpReportBody::recordsOf(*server_, "771002"), 0u);
}

}  // namespace
