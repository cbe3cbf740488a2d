// Statistics of real uploads against the reference server: the task record a finished upload
// sends, and an upload whose report endpoint is down or stalls, which must cost the upload
// nothing (the failure shows only in the completion line).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/UploadFixture.h"
#include "support/xpReportBody.h"
#include "support/xpUnreachableReportHosts.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using Event = TestDelegate::TaskEvent;
using std::chrono::milliseconds;

constexpr int64_t kBlock = 524288;
constexpr milliseconds kArrival{10000};

xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }

// UploadFixture points the core's report host at the server's report endpoint.
class ReportUploadTest : public UploadFixture {
 protected:
  // The first line from index since on whose text starts with prefix, waiting up to timeout.
  std::string waitForLog(const std::string& prefix, size_t since, milliseconds timeout) {
    std::string found;
    delegate_->waitUntil(
        [&] {
          const auto lines = delegate_->logs();
          for (size_t i = since; i < lines.size(); ++i) {
            if (lines[i].text.compare(0, prefix.size(), prefix) == 0) {
              found = lines[i].text;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
};

TEST_F(ReportUploadTest, AFinishedUploadSendsItsTaskRecord) {
  const int64_t size = 2 * kBlock + 1000;
  const std::string path = writeRandomFile("my report,1.bin", size, 71);
  const std::string digest = blockStates(path).back();
  const Event event = waitFinal(startUpload(path));
  ASSERT_EQ(event.code, 0) << event.message;

  const std::string body = xpReportBody::waitForRecordOf(*server_, std::to_string(kUin), kArrival);
  ASSERT_FALSE(body.empty()) << "no task record arrived";
  const xpReportBody got = xpReportBody::parse(body);
  nlohmann::ordered_json record = got.record;
  EXPECT_EQ(record["t_action"], 2);
  EXPECT_EQ(record["t_err_code"], 0);
  EXPECT_EQ(record["t_err_msg"], "");
  EXPECT_EQ(record["t_file_size"], size);
  EXPECT_EQ(record["t_total_size"], size);
  EXPECT_EQ(record["t_server_ip"].get<std::string>().rfind("127.0.0.1", 0), 0u);
  EXPECT_EQ(record["t_flag"], 0);
  EXPECT_EQ(record["t_ctl_packet_delay"], 1);
  EXPECT_EQ(record["t_compressed_delay"], 2);
  EXPECT_EQ(record["t_ack_packet_delay"], 3);
  EXPECT_EQ(record["t_extend2"], "0");  // a fresh upload: the server held nothing
  EXPECT_GE(record["t_conn_num"].get<int64_t>(), 1);
  const std::string fileName = record["t_file_name"].get<std::string>();
  EXPECT_NE(fileName.find("my_report_1.bin"), std::string::npos) << fileName;
  EXPECT_EQ(fileName.find_first_of(" ,\t\r\n"), std::string::npos) << fileName;
  // The last block state is the file's digest, sent as its 20 raw bytes.
  EXPECT_TRUE(got.hasSha);
  EXPECT_EQ(got.rawSha, digest);
  const int64_t delay = record["t_total_delay"].get<int64_t>();
  ASSERT_GE(delay, 1);
  EXPECT_EQ(record["t_file_speed"], size / delay);
}

TEST_F(ReportUploadTest, AnUnreachableReportEndpointCostsTheUploadNothing) {
  const xpUnreachableReportHosts unreachable;
  ASSERT_TRUE(unreachable.ready());
  uint32_t seed = 81;
  for (const auto& c : unreachable.cases()) {
    SCOPED_TRACE(c.name);
    core()->setReportHost(c.host);
    const size_t mark = delegate_->logs().size();
    const std::string path = writeRandomFile(std::string("quiet-") + c.name, kBlock + 7, seed++);
    const Event event = waitFinal(startUpload(path));
    EXPECT_EQ(event.kind, Event::Finish);
    EXPECT_EQ(event.code, 0) << event.message;
    EXPECT_EQ(event.message, "");
    EXPECT_EQ(server_->storedFileSha1(blockStates(path).back()), fileSha1Hex(path));
    EXPECT_EQ(waitForLog("report data: ", mark, kArrival), c.line);
  }
}

}  // namespace
