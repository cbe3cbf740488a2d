// Statistics records as the report endpoint receives them: the three record kinds against
// their key table, the batch fold, and the detector's idle rule driven by a stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/xpFakeViews.h"
#include "support/xpReportBody.h"
#include "support/xpReportCapture.h"
#include "support/xpTestRuntime.h"
#include "support/xpUnreachableReportHosts.h"
#include "xpImpl/xpBatchRecord.h"
#include "xpImpl/xpBatchReporter.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "common/xpJson.h"
#include "xpImpl/xpReportData.h"
#include "xpImpl/xpReportRecordText.h"
#include "xpImpl/xpTaskDetecter.h"

namespace {

// What the core hands the report units it builds, with the program's own batch list.
xpCoreViews coreViews() { return xpReportCapture::views(); }
xpBatchReporter& batch() { return xpReportCapture::batch(); }

using nlohmann::json;
using nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr milliseconds kArrival{5000};
constexpr int64_t kBaseMs = 1767000000123;  // the fake clock of record tests

xpReportCapture* gCapture = nullptr;

class ReportEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gCapture = new xpReportCapture();
    std::string error;
    ASSERT_TRUE(gCapture->start(&error)) << error;
  }
  void TearDown() override {
    gCapture->stop();
    // The capture's delegate stays referenced by the core, which outlives the tests.
  }
};

const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ReportEnvironment());

// The clock a case's records are built on, handed to them with the core's other views.
class FakeTime {
 public:
  void set(int64_t ms) { clock_->setMs(ms); }
  int64_t nowMs() const { return clock_->nowMs(); }
  xpCoreViews views() const {
    xpCoreViews views = coreViews();
    views.runtime = std::make_shared<xpTestRuntime>(clock_, nullptr, nullptr);
    return views;
  }

 private:
  const std::shared_ptr<xpFakeClock> clock_ = std::make_shared<xpFakeClock>(kBaseMs);
};

// Every number in the record must have been written as an integer.
void expectIntegersOnly(const ordered_json& record) {
  for (const auto& item : record.items()) {
    if (item.value().is_number()) {
      EXPECT_TRUE(item.value().is_number_integer()) << item.key() << " = " << item.value();
    }
  }
}

// The values every kind carries, for the capture's identity and the fake clock at sending.
json commonValues(const FakeTime& time) {
  return json{{"t_terminal", "PC_01_lab"},
              {"t_network", 2},
              {"t_report_time", time.nowMs() / 1000},
              {"t_platform_name", "Windows_10"},
              {"t_app_ver", "sdk_1.2_beta"},
              {"t_isp", xpReportCapture::kIsp}};
}

// json keeps its members sorted by name, which is the order the writer must produce.
ordered_json inByteOrder(json values, const FakeTime& time) {
  json all = commonValues(time);
  all.update(values);
  return ordered_json::parse(all.dump());
}

const std::string kDigest = [] {
  std::string d;
  for (int i = 0; i < 20; ++i) d.push_back(static_cast<char>(0x80 + i));  // all above 0x7f
  return d;
}();

struct RecordCase {
  const char* name;
  const char* uin;
  std::function<void(FakeTime&)> send;
  json expected;  // every member but the common ones and "t_file_sha"
  const char* rawSha;  // nullptr: the record has no "t_file_sha"
};

std::vector<RecordCase> recordCases() {
  return {
      {"successful task", "9100001",
       [](FakeTime& time) {
         xpReportData report(time.views());
         time.set(kBaseMs);
         report.fill(9100001, "D:\\up load\\a,b.bin", 3000, kDigest, true);
         report.setChannelGrant(2, 1024);
         time.set(kBaseMs + 1500);
         report.reportData(0, "", "10.1.2.3", 11, 12, 13, 3000);
       },
       json{{"t_action", 2},           {"t_err_code", 0},          {"t_err_msg", ""},
            {"t_uin", 9100001},        {"t_server_ip", "10.1.2.3"}, {"t_total_size", 3000},
            {"t_file_name", "D:\\up_load\\a_b.bin"},               {"t_file_speed", 2},
            {"t_file_size", 3000},     {"t_conn_num", 2},          {"t_flag", 1},
            {"t_total_delay", 1500},   {"t_flash_upload", 0},      {"t_ctl_packet_delay", 11},
            {"t_compressed_delay", 12}, {"t_ack_packet_delay", 13}, {"t_extend2", "1024"}},
       kDigest.c_str()},
      {"failed task", "9100002",
       [](FakeTime& time) {
         xpReportData report(time.views());
         time.set(kBaseMs);
         report.fill(9100002, "plain.bin", 600000, "", false);
         report.setChannelGrant(1, -5);  // a negative held size reads as 0
         time.set(kBaseMs + 2000);
         report.reportData(100028, "network unreachable", "10.1.2.3", 0, 0, 0, 524288);
       },
       json{{"t_action", 2},          {"t_err_code", 100028},
            {"t_err_msg", "network unreachable"},                  {"t_uin", 9100002},
            {"t_server_ip", "10.1.2.3"}, {"t_total_size", 524288},  {"t_file_name", "plain.bin"},
            {"t_file_speed", 262},    {"t_file_size", 600000},     {"t_conn_num", 1},
            {"t_flag", 0},            {"t_total_delay", 2000},     {"t_flash_upload", 0},
            {"t_ctl_packet_delay", 0}, {"t_compressed_delay", 0},  {"t_ack_packet_delay", 0},
            {"t_extend2", "0"}},
       ""},
      {"task failed at start with 10006, same millisecond, empty sha list", "9100003",
       [](FakeTime& time) {
         xpReportData report(time.views());
         time.set(kBaseMs);
         report.fill(9100003, "gone.bin", 0, "", false);
         report.reportData(10006, "open file failed", "", 0, 0, 0, 0);
       },
       json{{"t_action", 2},        {"t_err_code", 10006},     {"t_err_msg", "open file failed"},
            {"t_uin", 9100003},     {"t_server_ip", ""},       {"t_total_size", 0},
            {"t_file_name", "gone.bin"},                       {"t_file_speed", 0},
            {"t_file_size", 0},     {"t_conn_num", 0},         {"t_flag", 0},
            {"t_total_delay", 10},  {"t_flash_upload", 0},     {"t_ctl_packet_delay", 0},
            {"t_compressed_delay", 0}, {"t_ack_packet_delay", 0}, {"t_extend2", "0"}},
       ""},
      {"task ending in the millisecond it began: delay 10, speed bytes / 10", "9100004",
       [](FakeTime& time) {
         xpReportData report(time.views());
         time.set(kBaseMs);
         report.fill(9100004, "tiny.bin", 1000, kDigest, true);
         report.setChannelGrant(1, 0);
         report.reportData(0, "", "10.1.2.3", 1, 2, 3, 1000);
       },
       json{{"t_action", 2},          {"t_err_code", 0},          {"t_err_msg", ""},
            {"t_uin", 9100004},       {"t_server_ip", "10.1.2.3"}, {"t_total_size", 1000},
            {"t_file_name", "tiny.bin"},                          {"t_file_speed", 100},
            {"t_file_size", 1000},    {"t_conn_num", 1},          {"t_flag", 1},
            {"t_total_delay", 10},    {"t_flash_upload", 0},      {"t_ctl_packet_delay", 1},
            {"t_compressed_delay", 2}, {"t_ack_packet_delay", 3},  {"t_extend2", "0"}},
       kDigest.c_str()},
      {"host record, argument 11 true", "9200001",
       [](FakeTime& time) {
         std::string reserved = "r", sha = "host-sha", ip = "1.2.3.4", url = "http://x/a b",
                     fileID = "id,1", fileName = "my file.txt";
         xpReportDataEx(time.views())
             .reportData(3, 9200001, reserved, sha, ip, 99, true, 21, 22, 23, true, -7, url,
                         fileID, fileName);
       },
       json{{"t_action", 3},          {"t_err_code", -7},          {"t_err_msg", ""},
            {"t_uin", 9200001},       {"t_server_ip", "1.2.3.4"},  {"t_total_size", 0},
            {"t_url", "http://x/a_b"}, {"t_file_name", "my_file.txt"}, {"t_file_id", "id_1"},
            {"t_file_speed", 0},      {"t_file_size", 0},          {"t_conn_num", 3},
            {"t_flag", 1},            {"t_total_delay", 0},        {"t_flash_upload", 0},
            {"t_ctl_packet_delay", 21}, {"t_compressed_delay", 22}, {"t_ack_packet_delay", 23},
            {"t_extend2", ""}},
       "host-sha"},
      {"host record, argument 11 false", "9200002",
       [](FakeTime& time) {
         std::string reserved, sha, ip = "1.2.3.4", url = "u", fileID = "f", fileName = "n";
         xpReportDataEx(time.views())
             .reportData(5, 9200002, reserved, sha, ip, 0, false, 0, 0, 0, false, 0, url, fileID,
                         fileName);
       },
       json{{"t_action", 5},      {"t_err_code", 0},          {"t_err_msg", ""},
            {"t_uin", 9200002},   {"t_server_ip", "1.2.3.4"}, {"t_total_size", 0},
            {"t_url", "u"},       {"t_file_name", "n"},       {"t_file_id", "f"},
            {"t_file_speed", 0},  {"t_file_size", 0},         {"t_conn_num", 1},
            {"t_flag", 0},        {"t_total_delay", 0},       {"t_flash_upload", 0},
            {"t_ctl_packet_delay", 0}, {"t_compressed_delay", 0}, {"t_ack_packet_delay", 0},
            {"t_extend2", ""}},
       ""},
      {"batch record", "9300001",
       [](FakeTime& time) {
         xpBatchReporter::batchReportData(time.views(), 9300001, 77, 1500, 1000, 1, 0, 2);
       },
       json{{"t_action", 4},      {"t_err_code", 0},       {"t_err_msg", ""},
            {"t_uin", 9300001},   {"t_total_size", 1000},  {"t_file_size", 1000},
            {"t_file_speed", 0},  {"t_conn_num", 2},       {"t_batch_id", 77},
            {"t_batch_num", 1},   {"t_total_delay", 1500}, {"t_extend2", "1"}},
       nullptr},
  };
}

TEST(ReportRecords, SanitisingReplacesEverySeparatorAndNothingElse) {
  const struct {
    const char* text;
    const char* sanitised;
  } cases[] = {
      {"", ""},
      {"plain-name_1.txt", "plain-name_1.txt"},
      {"a b,c\td\ne\rf", "a_b_c_d_e_f"},
      {"  ,,", "____"},
      {"caf\xc3\xa9;x|y", "caf\xc3\xa9;x|y"},  // other bytes, UTF-8 included, stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitizeReportText(c.text), c.sanitised);
  }
}

TEST(ReportRecords, EachKindCarriesExactlyItsKeysInByteOrder) {
  for (const RecordCase& c : recordCases()) {
    SCOPED_TRACE(c.name);
    FakeTime time;
    const size_t logMark = gCapture->logMark();
    c.send(time);
    const std::string body = gCapture->waitForRecordOf(c.uin, kArrival);
    ASSERT_FALSE(body.empty()) << "no record arrived";

    const xpReportBody got = xpReportBody::parse(body);
    EXPECT_EQ(got.envelope.size(), 2u);
    EXPECT_EQ(got.envelope.begin().key(), "count");
    EXPECT_TRUE(got.envelope["count"].is_number_integer());
    EXPECT_EQ(got.envelope["count"], 1);
    ASSERT_EQ(got.envelope["data"].size(), 1u);

    json expected = c.expected;
    if (c.rawSha) expected["t_file_sha"] = "";  // compared raw below
    EXPECT_EQ(got.record, inByteOrder(expected, time));
    expectIntegersOnly(got.record);
    EXPECT_EQ(got.hasSha, c.rawSha != nullptr);
    if (c.rawSha) {
      EXPECT_EQ(got.rawSha, std::string(c.rawSha));
    }

    // The INFO line carries the very text that was sent.
    const std::string prefix = std::string(c.expected["t_action"] == 4 ? "batch " : "") +
                               "json_str = ";
    EXPECT_EQ(gCapture->waitForLog(prefix, logMark, kArrival), prefix + body);
  }
}

// The record text is written without a JSON tree; it must be the very text xpJson writes for
// the same members: names in byte order whatever the order they were added in, a name given
// twice keeping its later value, and every escape of a string value.
TEST(ReportRecords, TheRecordTextIsWhatTheJsonValueWrites) {
  struct Member {
    const char* key;
    bool text;
    std::string value;  // a decimal number when !text
  };
  const std::string raw = std::string("\x80\xff\xe2\x80\xa8 \xe2\x80\xa9", 10) + kDigest;
  const std::vector<std::vector<Member>> cases = {
      {},
      {{"t_uin", false, "-9223372036854775808"},
       {"t_file_speed", false, "18446744073709551615"},
       {"t_conn_num", false, "4294967295"},
       {"t_err_code", false, "-1"},
       {"t_flag", false, "0"}},
      {{"t_err_msg", true, "quote \" backslash \\ slash / tab \t line\nreturn\r"},
       {"t_file_sha", true, raw},
       {"t_file_name", true, std::string("\x01\x1f\x7f\b\f", 5)},
       {"t_extend2", true, ""}},
      {{"t_a_b", false, "2"}, {"t_a", true, "first"}, {"T_a", false, "3"}, {"t_", false, "4"},
       {"t_a", true, "second"}, {"t_aa", true, "5"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    xpReportRecordText record;
    xpJson::object expected;
    for (const Member& m : cases[i]) {
      if (m.text) {
        record.addText(m.key, m.value);
        expected[m.key] = m.value;
      } else if (m.value[0] == '-') {
        record.addNumber(m.key, std::stoll(m.value));
        expected[m.key] = std::stoll(m.value);
      } else {
        record.addNumber(m.key, std::stoull(m.value));
        expected[m.key] = std::stoull(m.value);
      }
    }
    const std::string reference =
        xpJson(xpJson::object{{"count", 1}, {"data", xpJson::array{xpJson(expected)}}}).dump();
    EXPECT_EQ(record.envelopeText(), reference);
  }
}

// The whole body, byte for byte: json11's separators, members in byte order, plain integers.
TEST(ReportRecords, ABatchRecordGoesOutAsThisExactText) {
  FakeTime time;
  xpBatchReporter::batchReportData(time.views(), 9300002, 78, 1500, 1000, 1, 0, 2);
  EXPECT_EQ(gCapture->waitForRecordOf("9300002", kArrival),
            "{\"count\": 1, \"data\": [{\"t_action\": 4, \"t_app_ver\": \"sdk_1.2_beta\", "
            "\"t_batch_id\": 78, \"t_batch_num\": 1, \"t_conn_num\": 2, \"t_err_code\": 0, "
            "\"t_err_msg\": \"\", \"t_extend2\": \"1\", \"t_file_size\": 1000, "
            "\"t_file_speed\": 0, \"t_isp\": 7, \"t_network\": 2, "
            "\"t_platform_name\": \"Windows_10\", \"t_report_time\": 1767000000, "
            "\"t_terminal\": \"PC_01_lab\", \"t_total_delay\": 1500, \"t_total_size\": 1000, "
            "\"t_uin\": 9300002}]}");
}

xpBatchRecord batchLine(int64_t uin, uint32_t connNum, uint32_t updDelay, int64_t finishTime,
                        uint32_t errCode, int64_t size) {
  xpBatchRecord r;
  r.uin = uin;
  r.connNum = connNum;
  r.updDelay = updDelay;
  r.finishTime = finishTime;
  r.errCode = errCode;
  r.size = size;
  return r;
}

// Sends whatever earlier tests left in the batch list, so a case folds only its own lines.
void drainBatchList() {
  batch().batchReportData(coreViews());
  ASSERT_EQ(batch().pendingRecords(), 0u);
}

// Task records of the same user travel on a session of their own and may arrive first.
ordered_json waitForBatchRecord(const std::string& uin) {
  constexpr int kBatchAction = 4;
  const std::string body =
      xpReportBody::waitForRecordOf(gCapture->server(), uin, kArrival, kBatchAction);
  if (body.empty()) return ordered_json();
  return xpReportBody::parse(body).record;
}

TEST(BatchFlush, FoldsTheCollectedLinesIntoOneRecord) {
  constexpr int64_t t = kBaseMs;
  struct Case {
    const char* name;
    const char* uin;  // of the newest line
    std::vector<xpBatchRecord> lines;
    ordered_json expected;
  } cases[] = {
      {"one task of 1000 bytes", "9400001",
       {batchLine(9400001, 2, 1500, t + 1500, 0, 1000)},
       ordered_json{{"t_batch_num", 1}, {"t_extend2", "1"}, {"t_total_size", 1000},
            {"t_file_size", 1000}, {"t_total_delay", 1500}, {"t_file_speed", 0},
            {"t_conn_num", 2}}},
      {"overlapping tasks count their span once", "9400002",
       {batchLine(9400099, 1, 1000, t + 1000, 0, 4000),
        batchLine(9400002, 3, 1500, t + 2000, 0, 6000)},
       ordered_json{{"t_batch_num", 2}, {"t_extend2", "2"}, {"t_total_size", 10000},
            {"t_file_size", 10000}, {"t_total_delay", 2000}, {"t_file_speed", 4},
            {"t_conn_num", 3}}},
      {"a failure counts in the number, not in the successes", "9400003",
       {batchLine(9400098, 1, 1000, t + 1000, 0, 100),
        batchLine(9400003, 1, 500, t + 1200, 100028, 0)},
       ordered_json{{"t_batch_num", 2}, {"t_extend2", "1"}, {"t_total_size", 100},
            {"t_file_size", 100}, {"t_total_delay", 1200}, {"t_file_speed", 0},
            {"t_conn_num", 1}}},
      {"a lone host line has no span: the speed is its size per millisecond", "9400005",
       {batchLine(9400005, 3, 0, t + 5000, 0, 3000)},
       ordered_json{{"t_batch_num", 1}, {"t_extend2", "1"}, {"t_total_size", 3000},
            {"t_file_size", 3000}, {"t_total_delay", 0}, {"t_file_speed", 3000},
            {"t_conn_num", 3}}},
      {"a host line begins and ends at its finish time", "9400004",
       {batchLine(9400097, 1, 1000, t + 1000, 0, 500000),
        batchLine(9400004, 3, 0, t + 5000, 0, 0)},
       ordered_json{{"t_batch_num", 2}, {"t_extend2", "2"}, {"t_total_size", 500000},
            {"t_file_size", 500000}, {"t_total_delay", 5000}, {"t_file_speed", 99},
            {"t_conn_num", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drainBatchList();
    for (const xpBatchRecord& line : c.lines) batch().addBatchRecord(line);
    batch().batchReportData(coreViews());
    EXPECT_EQ(batch().pendingRecords(), 0u);

    ordered_json record = waitForBatchRecord(c.uin);
    ASSERT_TRUE(record.is_object()) << "no batch record arrived";
    EXPECT_EQ(record["t_action"], 4);
    for (const auto& item : c.expected.items()) {
      SCOPED_TRACE(item.key());
      EXPECT_EQ(record[item.key()], item.value());
    }
    expectIntegersOnly(record);
  }
}

// Each task record leaves its line for the batch: a failed task counts in the number but not
// in the successes, with the connections, bytes and span of its own record.
TEST(BatchFlush, TaskRecordsLeaveTheirLinesForTheBatch) {
  drainBatchList();
  FakeTime time;
  xpReportData succeeded(time.views());
  succeeded.fill(9400031, "a.bin", 2000, kDigest, false);
  succeeded.setChannelGrant(3, 0);
  xpReportData failed(time.views());
  failed.fill(9400032, "b.bin", 1000, kDigest, false);
  failed.setChannelGrant(1, 0);
  time.set(kBaseMs + 400);
  succeeded.reportData(0, "", "10.1.2.3", 0, 0, 0, 2000);
  failed.reportData(100028, "", "10.1.2.3", 0, 0, 0, 0);
  EXPECT_EQ(batch().pendingRecords(), 2u);
  batch().batchReportData(coreViews());
  const ordered_json record = waitForBatchRecord("9400032");
  ASSERT_TRUE(record.is_object()) << "no batch record arrived";
  EXPECT_EQ(record["t_batch_num"], 2);
  EXPECT_EQ(record["t_extend2"], "1");
  EXPECT_EQ(record["t_total_size"], 2000);
  EXPECT_EQ(record["t_total_delay"], 400);
  EXPECT_EQ(record["t_conn_num"], 1);
}

// Batch records the endpoint holds: records of earlier tests' tasks may still be arriving.
size_t batchBodies() {
  size_t count = 0;
  for (const std::string& body : gCapture->server().reportBodies()) {
    const ordered_json record = xpReportBody::parse(body).record;
    if (record.is_object() && record.value("t_action", 0) == 4) ++count;
  }
  return count;
}

TEST(BatchFlush, AnEmptyListSendsNothingAndUsesNoBatchID) {
  drainBatchList();
  batch().addBatchRecord(batchLine(9400011, 1, 10, kBaseMs, 0, 1));
  batch().batchReportData(coreViews());
  ordered_json first = waitForBatchRecord("9400011");
  ASSERT_TRUE(first.is_object());

  const size_t received = batchBodies();
  batch().batchReportData(coreViews());
  batch().batchReportData(coreViews());

  batch().addBatchRecord(batchLine(9400012, 1, 10, kBaseMs, 0, 1));
  batch().batchReportData(coreViews());
  ordered_json second = waitForBatchRecord("9400012");
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["t_batch_id"].get<int64_t>(), first["t_batch_id"].get<int64_t>() + 1);
  // Only the second batch arrived in between.
  EXPECT_EQ(batchBodies(), received + 1);
}

// Lets the test run the detector's loop one pass at a time: the detector's pause blocks until
// the test releases it. Every wait is bounded; an unreleased pause gives up after a while,
// which only adds a pass at the same fake time.
class PassGate {
 public:
  void pause() {
    std::unique_lock<std::mutex> lock(lock_);
    ++arrivals_;
    parked_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_ || closed_; });
    released_ = false;
    parked_ = false;
  }

  // Releases one pass and waits until the detector is back in its pause (false if it did not
  // come back: it flushed and sleeps until a task appears).
  bool runPass(milliseconds timeout = milliseconds(3000)) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!changed_.wait_for(lock, timeout, [&] { return parked_; })) return false;
    const uint64_t seen = arrivals_;
    released_ = true;
    changed_.notify_all();
    return changed_.wait_for(lock, timeout, [&] { return arrivals_ > seen; });
  }

  void close() {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t arrivals_ = 0;
  bool parked_ = false;
  bool released_ = false;
  bool closed_ = false;
};

// A detector of the test's own, on a fake seconds clock, moved one pass at a time.
class SteppedDetectorTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1767000000;

  void SetUp() override {
    drainBatchList();
    xpCoreViews views = coreViews();
    views.runtime = std::make_shared<xpTestRuntime>(clock_, nullptr, nullptr);
    detector_ = std::make_unique<xpTaskDetecter>(views,
                                                 xpTaskDetecter::Hooks{[this] { gate_.pause(); }});
  }
  void TearDown() override {
    gate_.close();
    detector_.reset();
  }

  // A finished task leaves its line as the registry removes it.
  void finishTask(int64_t uin, int64_t size) {
    batch().addBatchRecord(batchLine(uin, 1, 700, now() * 1000, 0, size));
  }

  // Whole seconds of the detector's clock.
  void setNow(int64_t seconds) { clock_->setMs(seconds * 1000); }
  int64_t now() const { return clock_->nowSeconds(); }

  const std::shared_ptr<xpFakeClock> clock_ = std::make_shared<xpFakeClock>(kStart * 1000);
  PassGate gate_;
  std::unique_ptr<xpTaskDetecter> detector_;
};

TEST_F(SteppedDetectorTest, FlushesOnceElevenSecondsPassedWithoutTasks) {
  detector_->setTaskStatus(true);
  EXPECT_TRUE(gate_.runPass());
  finishTask(9500001, 1000);
  detector_->setTaskStatus(false);

  setNow(kStart + 10);
  EXPECT_TRUE(gate_.runPass());
  EXPECT_EQ(batch().pendingRecords(), 1u) << "flushed before 11 idle seconds";

  setNow(kStart + 11);
  EXPECT_FALSE(gate_.runPass(milliseconds(500))) << "the flush pass goes to sleep";
  ordered_json record = waitForBatchRecord("9500001");
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["t_batch_num"], 1);
  EXPECT_EQ(record["t_extend2"], "1");
  EXPECT_EQ(record["t_total_size"], 1000);
  EXPECT_EQ(record["t_total_delay"], 700);
  EXPECT_EQ(batch().pendingRecords(), 0u);

  // Asleep until a task appears: a later task wakes it and keeps its line for a new batch.
  finishTask(9500002, 5);
  detector_->setTaskStatus(true);
  EXPECT_TRUE(gate_.runPass());
  EXPECT_EQ(batch().pendingRecords(), 1u);
}

TEST_F(SteppedDetectorTest, ATaskWithinElevenIdleSecondsKeepsTheBatchOpen) {
  detector_->setTaskStatus(true);
  EXPECT_TRUE(gate_.runPass());
  finishTask(9500011, 100);
  detector_->setTaskStatus(false);

  setNow(kStart + 5);
  detector_->setTaskStatus(true);
  EXPECT_TRUE(gate_.runPass());
  setNow(kStart + 12);
  EXPECT_TRUE(gate_.runPass());
  finishTask(9500012, 200);
  detector_->setTaskStatus(false);  // idle from kStart + 12

  setNow(kStart + 22);
  EXPECT_TRUE(gate_.runPass());
  EXPECT_EQ(batch().pendingRecords(), 2u);

  setNow(kStart + 23);
  EXPECT_FALSE(gate_.runPass(milliseconds(500)));
  ordered_json record = waitForBatchRecord("9500012");
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["t_batch_num"], 2);
  EXPECT_EQ(record["t_total_size"], 300);
  EXPECT_EQ(gCapture->recordsOf("9500011"), 0u) << "the first line went out on its own";
}

TEST_F(SteppedDetectorTest, TheFirstPassFindsNoTaskAndSleeps) {
  // Construction leaves the detector waiting: after one pass it sleeps, even with lines
  // pending, until a task appears.
  batch().addBatchRecord(batchLine(9500021, 1, 10, now() * 1000, 0, 10));
  EXPECT_FALSE(gate_.runPass(milliseconds(500)));
  ordered_json record = waitForBatchRecord("9500021");
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["t_batch_num"], 1);
}

// Transport outcomes show only in the completion line; the sender never waits for them.
TEST(ReportSending, TheCompletionLogsTheTransferResult) {
  const xpUnreachableReportHosts unreachable;
  ASSERT_TRUE(unreachable.ready());
  std::vector<xpUnreachableReportHosts::Case> cases = {
      {"endpoint answers", gCapture->reportHost(), "report data: r.status_code = 0"}};
  for (const auto& c : unreachable.cases()) cases.push_back(c);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpRESTfulSDKPrv::sharedInstance()->setReportHost(c.host);
    const size_t mark = gCapture->logMark();
    std::string reserved, sha, ip, url, fileID, fileName;
    xpReportDataEx(coreViews()).reportData(1, 9600001, reserved, sha, ip, 0, false, 0, 0, 0,
                                           false, 0, url, fileID, fileName);
    // An earlier test's report may complete after the mark: wait for this report's line
    // rather than taking the first completion line that comes.
    const auto logged = [&] {
      const std::vector<std::string> lines = gCapture->logsStartingWith("report data: ", mark);
      return std::find(lines.begin(), lines.end(), c.line) != lines.end();
    };
    EXPECT_TRUE(gCapture->delegate().waitUntil(logged, milliseconds(10000)))
        << "no \"" << c.line << "\" among "
        << ::testing::PrintToString(gCapture->logsStartingWith("report data: ", mark));
  }
  // The record and completion lines, the session thread's included, name the reporting unit.
  for (const TestDelegate::LogLine& line : gCapture->delegate().logs()) {
    const bool ours = line.format.rfind("report data:", 0) == 0 ||
                      line.format.find("json_str") != std::string::npos;
    if (ours) {
      EXPECT_EQ(line.sourceFile, "..\\xpImpl\\xpReportData.cpp") << line.format;
    }
  }
  xpRESTfulSDKPrv::sharedInstance()->setReportHost(gCapture->reportHost());
}

}  // namespace
