// Every value a C host passes in and every figure it gets back, checked where it lands: the
// upload server's view of the packets (a recording server), the report endpoint's records,
// tinyproxy with credentials, and the host's own callbacks. The values differ from each other,
// so no two can trade places unseen.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/xpJson.h"
#include "support/CInterfaceFixture.h"
#include "support/xpReportBody.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTestTlsFiles.h"
#include "support/xpTinyProxy.h"
#include "xpImpl/capi/xpCCallbacks.h"
#include "xpImpl/capi/xpCDelegate.h"
#include "xpupload.h"

namespace {

using Event = TestDelegate::TaskEvent;
using Recorded = xpTestHttpServer::Recorded;
constexpr int64_t kBlock = XPUPLOAD_BLOCK_SIZE;

// The value of name in a query string ("" when absent).
std::string queryValue(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return std::string();
  const std::string query = "&" + target.substr(q + 1) + "&";
  const size_t at = query.find("&" + name + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + name.size() + 2;
  return query.substr(start, query.find('&', start) - start);
}

const std::string* part(const Recorded& r, const std::string& name) {
  for (const auto& p : r.parts) {
    if (p.name == name) return &p.content;
  }
  return nullptr;
}

using CValuesTest = CInterfaceFixture;

// Each task parameter, and each of init's values, reaches the packet field or the statistics
// member it is for.
TEST_F(CValuesTest, TaskParametersArriveEachInItsPlace) {
  std::unique_ptr<xpTestHttpServer> upload = xpTestHttpServer::https();
  upload->setHandler([](const Recorded& r, httplib::Response& response) {
    // The control answer says the server has the file: one packet tells everything.
    const bool control = queryValue(r.target, "cmd") == "247160";
    response.set_content(control ? R"({"retcode": 0, "uploadstate": 2})" : R"({"retcode": 0})",
                         "application/json");
  });
  // init's identity, each value its own, lands in the packets and the records too.
  ASSERT_EQ(xpupload_init(dir_.path().c_str(), "c-terminal-v", "c-platform-v", "9.8.7",
                          "c-qua-values", 6543, &table_),
            XPUPLOAD_OK);
  const std::string host = "127.0.0.1:" + std::to_string(upload->port());
  ASSERT_EQ(xpupload_set_upload_host(host.c_str()), XPUPLOAD_OK);
  ASSERT_EQ(xpupload_set_ca_file(xpTestTlsFiles::shared().caFile.c_str()), XPUPLOAD_OK);

  struct Case {
    const char* name;
    int64_t uin;
    int32_t ftnType;
    const char* flag;  // the packets' "flag" for that ftn_type
    int tFlag;         // the record's "t_flag"
  };
  const Case cases[] = {
      {"ftn_type set", 9182736455LL, 1, "0", 1},
      {"ftn_type 0", 9182736466LL, 0, "1", 0},
  };
  uint32_t seed = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeRandomFile("c-values-" + std::to_string(seed) + ".bin",
                                             kBlock + 333, seed);
    ++seed;
    const std::string states = cCalcSha(path);
    const std::string key = "c-values-key-" + std::to_string(c.uin);
    TestDelegate::forbidInLogs(key);
    xpupload_task_params p{};
    p.struct_size = sizeof p;
    p.uin = c.uin;
    p.path = path.c_str();
    p.check_key = key.c_str();
    p.block_states = reinterpret_cast<const uint8_t*>(states.data());
    p.block_state_count = states.size() / XPUPLOAD_BLOCK_STATE_SIZE;
    p.server_ip = "10.1.2.3";
    p.ftn_type = c.ftnType;
    p.ex = "c-ex-7d";
    p.ctl_packet_delay = 1111;
    p.compressed_delay = 2222;
    p.ack_packet_delay = 3333;
    char* id = nullptr;
    ASSERT_EQ(xpupload_create_task(&p, &id), XPUPLOAD_OK);
    const std::string taskID = id;
    xpupload_free(id);
    createdTaskIDs_.push_back(taskID);
    const size_t before = upload->requests().size();
    ASSERT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
    EXPECT_EQ(waitFinal(taskID).code, 0);

    const Recorded* control = nullptr;
    const std::vector<Recorded> seen = upload->requests();
    for (size_t i = before; i < seen.size(); ++i) {
      if (queryValue(seen[i].target, "cmd") == "247160") control = &seen[i];
    }
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(queryValue(control->target, "uin"), std::to_string(c.uin));
    EXPECT_EQ(queryValue(control->target, "flag"), c.flag);
    EXPECT_EQ(queryValue(control->target, "appid"), "6543");
    EXPECT_EQ(queryValue(control->target, "qua"), "c-qua-values");
    EXPECT_EQ(queryValue(control->target, "filesize"), std::to_string(kBlock + 333));
    ASSERT_NE(part(*control, "jsoncreate"), nullptr);
    const xpJson json = xpJson::parseLenient(*part(*control, "jsoncreate"));
    EXPECT_EQ(json["ex"].stringValue(), "c-ex-7d");
    EXPECT_EQ(json["ftntoken"].stringValue(), "50462986");  // 10 + 256 * 1 + 65536 * 2 + ...
    EXPECT_EQ(json["uploadkey"].stringValue(), key);
    EXPECT_EQ(json["blocks"].arrayItems().size(), 2u);

    // The task's own statistics record (action 2) carries the three delays apart.
    const std::string body =
        xpReportBody::waitForRecordOf(*server_, std::to_string(c.uin), kWait, 2);
    ASSERT_FALSE(body.empty()) << "no task record";
    const auto record = xpReportBody::parse(body).record;
    EXPECT_EQ(record["t_ctl_packet_delay"], 1111);
    EXPECT_EQ(record["t_compressed_delay"], 2222);
    EXPECT_EQ(record["t_ack_packet_delay"], 3333);
    EXPECT_EQ(record["t_flag"], c.tFlag);
    EXPECT_EQ(record["t_file_name"], path);
    EXPECT_EQ(record["t_terminal"], "c-terminal-v");
    EXPECT_EQ(record["t_platform_name"], "c-platform-v");
    EXPECT_EQ(record["t_app_ver"], "sdk_9.8.7");
  }
}

// Every member of a host record lands in its own member of the record the endpoint receives.
TEST_F(CValuesTest, EveryReportFieldArrivesInItsOwnMember) {
  xpupload_report_params r{};
  r.struct_size = sizeof r;
  r.action = 41;
  r.uin = 7700001234ULL;
  r.file_sha = "c0ffee";
  r.server_ip = "198.51.100.7";
  r.flag = 1;
  r.ctl_packet_delay = 401;
  r.compressed_delay = 402;
  r.ack_packet_delay = 403;
  r.multi_connection = 1;
  r.error_code = -44;
  r.url = "c-report-url";
  r.file_id = "c-report-file-id";
  r.file_name = "c-report-file-name";
  ASSERT_EQ(xpupload_report_upload_data(&r), XPUPLOAD_OK);
  const std::string body = xpReportBody::waitForRecordOf(*server_, "7700001234", kWait);
  ASSERT_FALSE(body.empty()) << "no host record arrived";
  const xpReportBody parsed = xpReportBody::parse(body);
  const auto& record = parsed.record;
  EXPECT_EQ(record["t_action"], 41);
  EXPECT_TRUE(parsed.hasSha);
  EXPECT_EQ(parsed.rawSha, "c0ffee");
  EXPECT_EQ(record["t_server_ip"], "198.51.100.7");
  EXPECT_EQ(record["t_flag"], 1);
  EXPECT_EQ(record["t_ctl_packet_delay"], 401);
  EXPECT_EQ(record["t_compressed_delay"], 402);
  EXPECT_EQ(record["t_ack_packet_delay"], 403);
  EXPECT_EQ(record["t_conn_num"], 3);
  EXPECT_EQ(record["t_err_code"], -44);
  EXPECT_EQ(record["t_url"], "c-report-url");
  EXPECT_EQ(record["t_file_id"], "c-report-file-id");
  EXPECT_EQ(record["t_file_name"], "c-report-file-name");
}

// The proxy's host, port, user and password each reach tinyproxy: the upload goes through it
// with the credentials as given, and the same two strings the other way round are refused.
TEST_F(CValuesTest, TheProxysFourPartsReachTheProxy) {
  const std::string user = "c-proxy-user-4e";
  const std::string password = "c-proxy-pass-9f";
  // Not forbidden in the log here: the swapped row sends it as the user, which libcurl names.
  xpTinyProxy proxy(user, password);
  ASSERT_TRUE(proxy.running()) << proxy.logText();
  struct Case {
    const char* name;
    std::string user, password;
    int32_t code;
  };
  const Case cases[] = {
      {"as given", user, password, 0},
      {"user and password the other way round", password, user, XPUPLOAD_ERR_RECEIVE},
  };
  uint32_t seed = 130;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(xpupload_set_http_proxy("127.0.0.1", static_cast<uint32_t>(proxy.port()),
                                      c.user.c_str(), c.password.c_str()),
              XPUPLOAD_OK);
    const std::string path = writeRandomFile("c-proxy-" + std::to_string(seed) + ".bin",
                                             2 * kBlock + 1, seed);
    ++seed;
    const Event event = waitFinal(cStart(path));
    EXPECT_EQ(event.code, c.code) << event.message << proxy.logText();
    const std::string stored = server_->storedFileSha1(blockStates(path).back());
    EXPECT_EQ(stored, c.code == 0 ? fileSha1Hex(path) : std::string());
  }
  // The upload that passed went through the tunnel to the server's port.
  EXPECT_NE(proxy.logText().find("127.0.0.1:" + std::to_string(server_->httpsPort())),
            std::string::npos)
      << proxy.logText();
  ASSERT_EQ(xpupload_set_http_proxy("", 0, "", ""), XPUPLOAD_OK);
}

// What the C table receives from each delegate call, figure by figure, with seven different
// numbers where the class passes seven.
struct Heard {
  std::mutex mu;
  std::vector<int64_t> progress;
  std::vector<int64_t> finish;
  std::string finishMessage;
  std::vector<int64_t> hashProgress;
  std::vector<int64_t> hashFinish;
  std::vector<int64_t> log;
  std::vector<int64_t> read;
};

TEST(CDelegateFigures, EachFigureReachesItsOwnArgument) {
  static Heard heard;  // the callbacks are plain functions
  auto table = std::make_shared<xpupload_callbacks>();
  table->struct_size = sizeof *table;
  table->on_task_progress = [](void*, const char*, int64_t size, int64_t uploaded, int64_t speed,
                               int64_t ex, int64_t gain, int32_t flow) {
    heard.progress = {size, uploaded, speed, ex, gain, flow};
  };
  table->on_task_finish = [](void*, const char*, int32_t code, const char* message) {
    heard.finish = {code};
    heard.finishMessage = message;
  };
  table->on_calc_sha_progress = [](void*, const char*, int64_t size, int64_t offset) {
    heard.hashProgress = {size, offset};
  };
  table->on_calc_sha_finish = [](void*, const char*, const uint8_t*, size_t count, int32_t code,
                                 int64_t size) {
    heard.hashFinish = {static_cast<int64_t>(count), code, size};
  };
  table->write_log = [](void*, int32_t level, const char*, const char*, const char*, int32_t line,
                        const char*, const char*) { heard.log = {level, line}; };
  table->get_isp = [](void*) -> int32_t { return 46; };
  table->create_file = [](void*, const char*) -> void* { return &heard; };
  table->read_file = [](void*, void*, void*, uint32_t* size, int64_t offset) -> int32_t {
    heard.read = {*size, offset};
    return 0;
  };
  xpCDelegate delegate(table);
  delegate.onTaskProgress("t", 11, 22, 33, 44, 55, 1);
  EXPECT_EQ(heard.progress, (std::vector<int64_t>{11, 22, 33, 44, 55, 1}));
  delegate.onTaskFinish("t", 66, "m");
  EXPECT_EQ(heard.finish, (std::vector<int64_t>{66}));
  EXPECT_EQ(heard.finishMessage, "m");
  delegate.onCalcSHAProgress("f", 77, 88);
  EXPECT_EQ(heard.hashProgress, (std::vector<int64_t>{77, 88}));
  std::vector<std::string> list(3, std::string(XPUPLOAD_BLOCK_STATE_SIZE, 'x'));
  delegate.onCalcSHAFinish("f", list, 99, 111);
  EXPECT_EQ(heard.hashFinish, (std::vector<int64_t>{3, 99, 111}));
  delegate.writeLog(2, "RSSDKOG_INFO", "u", "f", 1212, "9", "%s", "x");
  EXPECT_EQ(heard.log, (std::vector<int64_t>{2, 1212}));
  EXPECT_EQ(delegate.getISP(), 46);
  xpRESTfulFile* file = delegate.createFile("f");
  ASSERT_NE(file, nullptr);
  char buffer[16];
  uint32_t size = 13;
  EXPECT_EQ(file->readFile(buffer, &size, 1414), 0);
  EXPECT_EQ(heard.read, (std::vector<int64_t>{13, 1414}));
  delegate.destroyFile(file);
}

// End to end, in normal flow: the extra speed is 0 and the gain is not, in every report.
TEST_F(CValuesTest, ProgressInNormalFlowHasNoExtraSpeedAndSomeGain) {
  ASSERT_EQ(xpupload_set_upload_rate_limit(2 << 20), XPUPLOAD_OK);
  const std::string path = writeRandomFile("c-values-progress.bin", 6 * kBlock + 5, 140);
  const std::string taskID = cStart(path);
  EXPECT_EQ(waitFinal(taskID).code, 0);
  const std::vector<Event> reports = progressOf(taskID);
  ASSERT_FALSE(reports.empty());
  for (const Event& e : reports) {
    EXPECT_EQ(e.flowState, 0);
    EXPECT_EQ(e.exSpeed, 0);
    EXPECT_GT(e.gainSpeed, 0);
    EXPECT_EQ(e.fileSize, 6 * kBlock + 5);
  }
}

}  // namespace
