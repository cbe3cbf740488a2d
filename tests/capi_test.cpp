// The C interface (include/xpupload.h) driven as a C host drives it: every call through the
// xpupload_ functions, every callback through a C table (support/xpCTableHost), against the
// reference server on 127.0.0.1. The fixture points the library at the server only through
// the C setters, so every upload that arrives proves them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/CInterfaceFixture.h"
#include "support/PollUntil.h"
#include "support/xpReportBody.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"
#include "xpUploadVersion.h"
#include "xpupload.h"

namespace {

using Event = TestDelegate::TaskEvent;
using std::chrono::milliseconds;
// Sizes below are written as whole blocks plus a remainder, so the expected number of hash entries
// and progress offsets can be read off them.
constexpr int64_t kBlock = XPUPLOAD_BLOCK_SIZE;

// Joins the entries with no separator, which is the form the C calls hand the list over in. Each
// entry is 20 raw bytes that may include zeros, so the result is to be compared by length and
// content, never as a C string.
std::string flat(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& entry : list) out += entry;
  return out;
}

using CInterfaceTest = CInterfaceFixture;

TEST_F(CInterfaceTest, UploadsWithProgressUnderTheRateLimitAndTheServerHoldsTheSameBytes) {
  const int64_t size = 6 * kBlock + 1000;
  const std::string path = writeRandomFile("c-upload.bin", size, 31);
  const std::string states = cCalcSha(path);
  ASSERT_EQ(states, flat(blockStates(path)));  // the C++ class's list, byte for byte
  ASSERT_EQ(states.size(), 7u * 20);

  // 2 MiB/s: the file takes over a second, which leaves room for progress reports.
  ASSERT_EQ(xpupload_set_upload_rate_limit(2 << 20), XPUPLOAD_OK);
  const auto start = std::chrono::steady_clock::now();
  const std::string taskID = cStart(path);
  EXPECT_NE(taskID.find("\"fileID\": \"" + path + "\""), std::string::npos) << taskID;
  const Event event = waitFinal(taskID);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(event.kind, Event::Finish);
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(event.message, "");
  EXPECT_EQ(server_->storedFileSha1(states.substr(states.size() - 20)), fileSha1Hex(path));
  // A burst is at most one packet, so the cap cannot be beaten by more than that.
  EXPECT_GE(elapsed, milliseconds((size - kBlock) * 1000 / (2 << 20)));

  const std::vector<Event> reports = progressOf(taskID);
  ASSERT_FALSE(reports.empty());
  int64_t last = 0;
  for (const Event& e : reports) {
    EXPECT_EQ(e.fileSize, size);
    EXPECT_GE(e.uploadedSize, last);
    EXPECT_LE(e.uploadedSize, size);
    EXPECT_GT(e.speed, 10);
    last = e.uploadedSize;
  }
  // The task hands its file back when it is released, just after its final callback.
  EXPECT_TRUE(pollUntil([&] { return delegate_->filesCreated() == delegate_->filesDestroyed(); },
                        std::chrono::seconds(10)))
      << delegate_->filesCreated() << " created, " << delegate_->filesDestroyed() << " destroyed";
}

// The key is checked by the server, so the refusal comes back through the finish callback with a
// nonzero code, not as the status of the start call.
TEST_F(CInterfaceTest, ARefusedKeyArrivesWithTheServersCodeAndNothingIsStored) {
  const std::string path = writeRandomFile("c-refused.bin", 2 * kBlock, 32);
  const std::string states = cCalcSha(path);
  // Creates the task with the list of the real file, so the key is the only thing wrong with it.
  // Creating does not start the task, which is why the start call follows.
  const std::string taskID = cCreate(path, states, "c-wrong-upload-key-5d1e");
  ASSERT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
  const Event event = waitFinal(taskID);
  EXPECT_EQ(event.kind, Event::Finish);
  EXPECT_EQ(event.code, xpReferenceServer::kRetBadKey);
  EXPECT_EQ(event.message, "");  // a refusal of the opening packet: the server's text is logged
  // A server's code is not one of the library's, though it has the value of a hashing code.
  EXPECT_EQ(xpupload_code_name(event.code, XPUPLOAD_ORIGIN_UPLOAD), nullptr);
  EXPECT_STREQ(xpupload_code_name(event.code, XPUPLOAD_ORIGIN_HASHING), "XPUPLOAD_ERR_HASH_BUFFER");
  // An empty path means the server has no file under this digest.
  EXPECT_EQ(server_->storedFilePath(states.substr(states.size() - 20)), "");
}

TEST_F(CInterfaceTest, StopEndsTheUploadWithExactlyOneStopCallback) {
  // 24 blocks are 12 MiB, about 12 seconds at the 1 MiB/s set below, so the upload is still far
  // from its end when the first progress report arrives and the stop follows it.
  const std::string path = writeRandomFile("c-stop.bin", 24 * kBlock, 33);
  ASSERT_EQ(xpupload_set_upload_rate_limit(1 << 20), XPUPLOAD_OK);
  const std::string taskID = cStart(path);
  // Waiting for a report makes sure the stop meets a transfer under way. Without it the task might
  // be stopped before it had sent anything.
  ASSERT_TRUE(delegate_->waitUntil([&] { return !progressOf(taskID).empty(); }, kWait));
  ASSERT_EQ(xpupload_stop_task(taskID.c_str()), XPUPLOAD_OK);
  EXPECT_EQ(waitFinal(taskID).kind, Event::Stop);
  EXPECT_EQ(xpupload_stop_task(taskID.c_str()), XPUPLOAD_OK);  // gone: logged and ignored
  // The order matters: first the task leaves the registry, then the queued callbacks run out, and
  // only then are the final events counted. Counting earlier could miss a second callback still
  // waiting in the queue.
  ASSERT_TRUE(waitForEmptyRegistry());
  ASSERT_TRUE(drainTaskQueue());
  const auto finals = delegate_->finals(taskID);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].kind, Event::Stop);
  EXPECT_EQ(delegate_->filesCreated(), delegate_->filesDestroyed());
}

TEST_F(CInterfaceTest, BackgroundHashingDeliversTheClassesListWithProgressPerBlock) {
  // The sizes sit on the edges of the block split: no block at all, a block of one byte, exactly
  // one block with no tail, and five blocks with a tail of 7 bytes.
  const struct {
    const char* name;
    int64_t size;
  } cases[] = {{"empty", 0}, {"one byte", 1}, {"one block", kBlock}, {"five and a bit", 5 * kBlock + 7}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // The running number gives each case its own path, and the wait for the finish event picks the
    // event by path, so one case cannot be satisfied by the result of another.
    const std::string path = writeRandomFile("c-hash" + std::to_string(n), c.size, 40 + n);
    const std::vector<std::string> expected = xpRESTfulSDK::sharedInstance()->calcSHA(path);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cCalcSha(path), flat(expected));

    // The delegate's progress list keeps growing from case to case. Its length before the start
    // marks where the reports of this case begin.
    const size_t progressBefore = delegate_->shaProgress().size();
    ASSERT_EQ(xpupload_start_calc_sha(path.c_str()), XPUPLOAD_OK);
    const auto finish = delegate_->waitForShaFinish(path, kWait);
    ASSERT_TRUE(finish.has_value());
    EXPECT_EQ(finish->errorCode, 0);
    EXPECT_EQ(finish->fileSize, c.size);
    EXPECT_EQ(flat(finish->shaList), flat(expected));
    std::vector<int64_t> offsets;
    const auto progress = delegate_->shaProgress();
    for (size_t i = progressBefore; i < progress.size(); ++i) offsets.push_back(progress[i].offset);
    // One report is expected for each block, in file order, at the block's first byte. For five
    // blocks and 7 bytes that is six offsets, 0 to 2621440; for the empty file it is none.
    std::vector<int64_t> blocks;
    for (int64_t o = 0; o < c.size; o += kBlock) blocks.push_back(o);
    EXPECT_EQ(offsets, blocks);
  }
}

TEST_F(CInterfaceTest, AFailingReadFailsTheTaskInTheChosenLanguageAndNothingIsStored) {
  // The default language has to come first, because its case makes no language call and relies on
  // nothing having changed the setting yet.
  const struct {
    int32_t english;
    const char* message;
  } cases[] = {{0, "读取上传数据失败"}, {1, "read data failed"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ++n;
    const std::string path = writeRandomFile("c-badread" + std::to_string(n), 3 * kBlock, 50 + n);
    // The list must be taken before the faults are set, since hashing reads the same file and
    // would fail as well.
    const std::string states = cCalcSha(path);
    // Block 0 can still be read and the error begins at block 1, so the failure comes in the
    // middle of the file and not at its opening.
    TestFile::Faults faults;
    faults.readError = 5;
    faults.fromBlock = 1;
    delegate_->setFileFaults(path, faults);
    // Chinese is the default.
    if (c.english != 0) {
      ASSERT_EQ(xpupload_set_eng_lang(1), XPUPLOAD_OK);
    }
    // The key is the valid one for this digest, which leaves the failing read as the only cause
    // the task can end with.
    const std::string taskID =
        cCreate(path, states, server_->uploadKey(kUin, states.substr(states.size() - 20)));
    ASSERT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
    const Event event = waitFinal(taskID);
    EXPECT_EQ(event.code, XPUPLOAD_ERR_READ_DATA);
    EXPECT_EQ(event.message, c.message);
    EXPECT_STREQ(xpupload_code_name(event.code, XPUPLOAD_ORIGIN_UPLOAD), "XPUPLOAD_ERR_READ_DATA");
    ASSERT_TRUE(waitForEmptyRegistry());
    EXPECT_EQ(server_->storedFilePath(states.substr(states.size() - 20)), "");

    // The same file hashed: blocking, a status; in the background, the host's own code.
    int32_t status = 0;
    EXPECT_EQ(cCalcSha(path, &status), "");
    EXPECT_EQ(status, XPUPLOAD_E_FILE);
    ASSERT_EQ(xpupload_start_calc_sha(path.c_str()), XPUPLOAD_OK);
    const auto finish = delegate_->waitForShaFinish(path, kWait);
    ASSERT_TRUE(finish.has_value());
    // Background hashing passes on the host's error number 5 as it is, while the blocking call
    // above folds it into one file status.
    EXPECT_EQ(finish->errorCode, 5);
    EXPECT_TRUE(finish->shaList.empty());
    // The setting takes no task, so it would carry over to whatever runs next. Putting the default
    // back keeps this test from changing the messages of others.
    xpupload_set_eng_lang(0);
  }
}

TEST_F(CInterfaceTest, FileSizeTellsAFailedFileFromAnEmptyOne) {
  const std::string empty = dir_.writeFile("empty.bin", "");
  const std::string three = dir_.writeFile("three.bin", "abc");
  const std::string noObject = dir_.writeFile("no-object.bin", "abc");
  const std::string noOpen = dir_.writeFile("no-open.bin", "abc");
  // Two different failures must give the same status: here the host supplies no file object at
  // all, while below it supplies one whose opening fails with 13.
  TestFile::Faults none;
  none.noFileObject = true;
  delegate_->setFileFaults(noObject, none);
  TestFile::Faults closed;
  closed.openError = 13;
  delegate_->setFileFaults(noOpen, closed);
  // The path member is a reference, so the four strings above must outlive the table.
  const struct {
    const std::string& path;
    int32_t status;
    int64_t size;
  } cases[] = {{empty, XPUPLOAD_OK, 0}, {three, XPUPLOAD_OK, 3},
               {noObject, XPUPLOAD_E_FILE, 0}, {noOpen, XPUPLOAD_E_FILE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The size starts at -1 so that a zero written by the call can be told from a value left
    // untouched. For the two failing files the status alone sets them apart from the empty one.
    int64_t size = -1;
    EXPECT_EQ(xpupload_get_file_size(c.path.c_str(), &size), c.status);
    EXPECT_EQ(size, c.size);
    int32_t status = 0;
    cCalcSha(c.path, &status);
    EXPECT_EQ(status, c.status);  // an empty file hashes to one entry
  }
  EXPECT_EQ(delegate_->filesCreated(), delegate_->filesDestroyed());
}

// Each setting is proved by its effect on an upload, a file or a record. The parts share one
// library instance and run in order, so each setting that would disturb the next part is undone
// first.
TEST_F(CInterfaceTest, SettingsReachTheUploadsAndTheRecords) {
  // The test path, off by default.
  EXPECT_EQ(xpupload_is_test_upload_env(), 0);
  ASSERT_EQ(xpupload_set_test_upload_env(1), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_is_test_upload_env(), 1);
  // With 1000 bytes the file has a single block, and the last entry of its list is the digest used
  // below to ask the server which path the upload took.
  const std::string testPath = writeRandomFile("c-testpath.bin", 1000, 60);
  EXPECT_EQ(waitFinal(cStart(testPath)).code, 0);
  EXPECT_EQ(server_->pathUsedFor(blockStates(testPath).back()), xpReferenceServer::kPathTest);
  ASSERT_EQ(xpupload_set_test_upload_env(0), XPUPLOAD_OK);

  // A proxy nobody listens on fails the upload in the transport; "" turns it off again.
  ASSERT_EQ(xpupload_set_http_proxy("127.0.0.1", 9, "user", "c-proxy-secret-8b2"), XPUPLOAD_OK);
  TestDelegate::forbidInLogs("c-proxy-secret-8b2");
  const Event viaProxy = waitFinal(cStart(writeRandomFile("c-proxy.bin", 1000, 61)));
  EXPECT_EQ(viaProxy.code, XPUPLOAD_ERR_CONNECT);
  EXPECT_STREQ(xpupload_code_name(viaProxy.code, XPUPLOAD_ORIGIN_UPLOAD), "XPUPLOAD_ERR_CONNECT");
  ASSERT_EQ(xpupload_set_http_proxy("", 0, "", ""), XPUPLOAD_OK);
  // A direct upload must succeed again, which shows that the empty host really removed the proxy.
  EXPECT_EQ(waitFinal(cStart(writeRandomFile("c-direct.bin", 1000, 62))).code, 0);

  // The configuration file, byte for byte; without a directory, a status.
  ASSERT_EQ(xpupload_set_ip_config("c-config\n\x01text", "ignored"), XPUPLOAD_OK);
  std::ifstream in(dir_.filePath("uploadSDK.conf"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "c-config\n\x01text");
  // Calling init again replaces the earlier values. The empty directory is what makes the next
  // call fail, and the host name given here is the one the record below must carry.
  ASSERT_EQ(xpupload_init("", "c-host", "linux", "1.0", "c-qua", 7, &table_), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_set_ip_config("text", nullptr), XPUPLOAD_E_NO_CONFIG_PATH);

  // A host record with the network type and carrier code.
  ASSERT_EQ(xpupload_set_net_type(XPUPLOAD_NET_MOBILE), XPUPLOAD_OK);
  delegate_->setIsp(46);
  xpupload_report_params r{};
  r.struct_size = sizeof r;
  r.action = 77;
  r.uin = 9191;
  r.server_ip = "192.0.2.1";
  r.flag = 1;
  r.multi_connection = 1;
  r.error_code = -5;
  // The space and the comma must both arrive as underscores, as the check on the record's file
  // name shows.
  r.file_name = "c report,name";
  ASSERT_EQ(xpupload_report_upload_data(&r), XPUPLOAD_OK);
  // The record is found by its uin, so 9191 has to differ from the uin of the uploads, whose own
  // records may reach the same server.
  const std::string body = xpReportBody::waitForRecordOf(*server_, "9191", kWait);
  ASSERT_FALSE(body.empty()) << "no host record arrived";
  const auto record = xpReportBody::parse(body).record;
  EXPECT_EQ(record["t_action"], 77);
  EXPECT_EQ(record["t_err_code"], -5);
  EXPECT_EQ(record["t_server_ip"], "192.0.2.1");
  EXPECT_EQ(record["t_flag"], 1);
  EXPECT_EQ(record["t_conn_num"], 3);
  EXPECT_EQ(record["t_file_name"], "c_report_name");
  EXPECT_EQ(record["t_network"], XPUPLOAD_NET_MOBILE);
  EXPECT_EQ(record["t_isp"], 46);
  EXPECT_EQ(record["t_terminal"], "c-host");
  xpupload_set_net_type(XPUPLOAD_NET_UNKNOWN);

  EXPECT_EQ(xpupload_reset_connection(), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_api_version(), static_cast<uint32_t>(XPUPLOAD_API_VERSION));
  // The major version is in the upper 16 bits, so a shift by 16 leaves 1.
  EXPECT_EQ(xpupload_api_version() >> 16, 1u);
  EXPECT_STREQ(xpupload_version_string(), XPUPLOAD_VERSION_STRING);
}

// Log lines reach write_log formatted and whole, with their level, place and thread.
TEST_F(CInterfaceTest, LogLinesArriveFormattedAndUncut) {
  // A file ID longer than any fixed line buffer; the task fails at its start, unopened.
  const std::string path = dir_.filePath(std::string(3000, 'p'));
  // The file is never written, so there is nothing to hash. Twenty bytes of value 1 have the
  // length of one entry, which is enough to create the task and let it fail at the read.
  const std::string taskID = cCreate(path, std::string(20, '\x01'), "c-log-key-0e4d77");
  ASSERT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
  EXPECT_EQ(waitFinal(taskID).code, XPUPLOAD_ERR_READ_DATA);
  const std::string start = "createUploadTask uin=" + std::to_string(kUin) + " url=" + path;
  // The checks sit inside a loop that skips other lines, so without this flag the test would pass
  // when no line matched.
  bool found = false;
  for (const auto& line : delegate_->logs()) {
    if (line.text.compare(0, start.size(), start) != 0) continue;
    found = true;
    // The task ID comes after the 3000-character path, so a line cut at a fixed length would lose
    // it. The failure message starts at offset 3000, which exists because the line begins with the
    // longer text matched above.
    EXPECT_NE(line.text.find("taskID=" + taskID), std::string::npos) << line.text.substr(3000);
    EXPECT_EQ(line.level, XPUPLOAD_LOG_INFO);
    EXPECT_EQ(line.levelName, "RSSDKOG_INFO");
    EXPECT_EQ(line.sourceFile, "..\\xpImpl\\xpUploadSDK.cpp");
    EXPECT_EQ(line.function, "xpRESTfulSDKPrv::createXpUploadTask");
    EXPECT_GT(line.line, 0);
    EXPECT_FALSE(line.threadId.empty());
    // Finding no character outside the digits means the thread ID is a plain decimal number. An
    // empty string would pass this too, hence the check before it.
    EXPECT_EQ(line.threadId.find_first_not_of("0123456789"), std::string::npos);
  }
  EXPECT_TRUE(found) << "no createUploadTask line";
}

// Misuse gets a status, and nothing thrown inside the library reaches the caller.
TEST_F(CInterfaceTest, BadArgumentsAndInternalFailuresAreStatusCodes) {
  xpupload_callbacks small = table_;
  // The stated size ends just before this callback, so the table claims not to have it, and init
  // must refuse the table even though the pointer is there in memory.
  small.struct_size = offsetof(xpupload_callbacks, on_calc_sha_finish);
  EXPECT_EQ(xpupload_init("", "", "", "", "", 0, nullptr), XPUPLOAD_E_INVALID_ARGUMENT);
  EXPECT_EQ(xpupload_init("", "", "", "", "", 0, &small), XPUPLOAD_E_INVALID_ARGUMENT);

  // A host built against a later minor version passes a larger table: the library reads
  // what it knows.
  struct {
    // The known table must be the first member, so that its address is also that of the larger
    // struct and the extra pointer lies behind it.
    xpupload_callbacks known;
    void (*later)(void*);
  } larger{table_, nullptr};
  // The copy brought along the size of the smaller table, so the larger size has to be set
  // afterwards.
  larger.known.struct_size = sizeof larger;
  EXPECT_EQ(xpupload_init(dir_.path().c_str(), "c-host", "linux", "1.0", "c-qua", 7, &larger.known),
            XPUPLOAD_OK);
  int64_t size = -1;
  // This call goes through the host's callbacks, so the right size shows that the larger table was
  // accepted and is usable.
  EXPECT_EQ(xpupload_get_file_size(dir_.writeFile("larger.bin", "abcd").c_str(), &size), XPUPLOAD_OK);
  EXPECT_EQ(size, 4);

  xpupload_task_params p{};
  p.struct_size = sizeof p;
  // Any non-null value will do here. It is neither read nor freed, and only serves to show that a
  // failing call clears the output.
  char* id = reinterpret_cast<char*>(&p);  // must come back NULL
  EXPECT_EQ(xpupload_create_task(nullptr, &id), XPUPLOAD_E_INVALID_ARGUMENT);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(xpupload_create_task(&p, nullptr), XPUPLOAD_E_INVALID_ARGUMENT);
  p.block_state_count = 1;  // without states
  EXPECT_EQ(xpupload_create_task(&p, &id), XPUPLOAD_E_INVALID_ARGUMENT);
  // The count is set back to zero in this copy, which leaves the short struct size as the only
  // thing wrong with it.
  xpupload_task_params old = p;
  old.struct_size = offsetof(xpupload_task_params, reserved_number);
  old.block_state_count = 0;
  EXPECT_EQ(xpupload_create_task(&old, &id), XPUPLOAD_E_INVALID_ARGUMENT);

  uint8_t* states = nullptr;
  size_t count = 0;
  EXPECT_EQ(xpupload_calc_sha("x", nullptr, &count), XPUPLOAD_E_INVALID_ARGUMENT);
  EXPECT_EQ(xpupload_calc_sha("x", &states, nullptr), XPUPLOAD_E_INVALID_ARGUMENT);
  EXPECT_EQ(xpupload_get_file_size("x", nullptr), XPUPLOAD_E_INVALID_ARGUMENT);
  EXPECT_EQ(xpupload_report_upload_data(nullptr), XPUPLOAD_E_INVALID_ARGUMENT);
  // NULL strings are empty ones: an unknown task, logged and ignored.
  EXPECT_EQ(xpupload_start_task(nullptr), XPUPLOAD_OK);
  EXPECT_EQ(xpupload_stop_task(nullptr), XPUPLOAD_OK);

  // A list too long to hold: the library's failure comes back as a status, not a throw.
  const uint8_t one[XPUPLOAD_BLOCK_STATE_SIZE] = {};
  p.path = "x";
  p.block_states = one;
  // The division keeps count times entry size just within size_t, so the product does not wrap
  // round to a small number. Only one entry really exists, so the failure has to come before the
  // list is read.
  p.block_state_count = SIZE_MAX / XPUPLOAD_BLOCK_STATE_SIZE;
  const int32_t status = xpupload_create_task(&p, &id);
  // Either status will do, since a request this large can end as a length error or as a failed
  // allocation.
  EXPECT_TRUE(status == XPUPLOAD_E_INTERNAL || status == XPUPLOAD_E_NO_MEMORY) << status;
  EXPECT_NE(xpupload_code_name(status, XPUPLOAD_ORIGIN_CALL), nullptr);
  EXPECT_EQ(id, nullptr);
}

// The names, by where a code arrives: a table of every family.
TEST(CodeNames, EachCodeIsNamedWhereTheLibraryProducesIt) {
  // The same number can mean different things by origin, so some appear twice: 40002 has a name
  // under hashing and none under upload, and -1004 has one under the tool only.
  const struct {
    int32_t code;
    xpupload_code_origin origin;
    const char* name;  // nullptr: no name there
  } cases[] = {
      {0, XPUPLOAD_ORIGIN_CALL, "XPUPLOAD_OK"},
      {10006, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_READ_DATA"},
      {10007, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_NO_CHANNELS"},
      {10008, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_CHANNEL_DATA"},
      {10009, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_CHANNEL_CHECK"},
      {-789, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_NO_FILE_OBJECT"},
      {100028, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_TIMEOUT"},
      {100110, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_REQUEST_REMOVED"},
      {100052, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_TRANSPORT"},
      {200005, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_SESSION_NOT_DONE"},
      {200404, XPUPLOAD_ORIGIN_UPLOAD, "XPUPLOAD_ERR_HTTP_STATUS"},
      {40002, XPUPLOAD_ORIGIN_UPLOAD, nullptr},  // only ever a server's code there
      {40002, XPUPLOAD_ORIGIN_HASHING, "XPUPLOAD_ERR_HASH_BUFFER"},
      {100028, XPUPLOAD_ORIGIN_HASHING, nullptr},
      {-3003, XPUPLOAD_ORIGIN_CALL, "XPUPLOAD_E_BAD_CONVERSION"},
      {-3003, XPUPLOAD_ORIGIN_UPLOAD, nullptr},  // a host's own open result there
      {10006, XPUPLOAD_ORIGIN_CALL, nullptr},
      {-1004, XPUPLOAD_ORIGIN_TOOL, "XPUPLOAD_TOOL_NOT_VERIFIED"},
      {-1006, XPUPLOAD_ORIGIN_TOOL, "XPUPLOAD_TOOL_FILE_CHANGED"},
      {-1007, XPUPLOAD_ORIGIN_TOOL, "XPUPLOAD_TOOL_NO_KEY"},
      {100006, XPUPLOAD_ORIGIN_TOOL, "XPUPLOAD_ERR_HOST_UNRESOLVED"},
      {-1004, XPUPLOAD_ORIGIN_UPLOAD, nullptr},
      {5, XPUPLOAD_ORIGIN_UPLOAD, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.origin));
    const char* name = xpupload_code_name(c.code, c.origin);
    if (c.name == nullptr) {
      // The name is printed only when the check fails, and then it is not null.
      EXPECT_EQ(name, nullptr) << name;
    } else {
      EXPECT_STREQ(name, c.name);
    }
  }
  // 200004 and 200404 lie in the same range, yet the first counts as a transport error and the
  // second carries an HTTP status, so the range alone does not decide the kind.
  EXPECT_TRUE(xpupload_is_transport_error(200004));
  EXPECT_FALSE(xpupload_is_http_status_error(200004));
  // The status is what remains above 200000, and the transport result below is what remains above
  // 100000: 404 and 28.
  EXPECT_EQ(xpupload_http_status(200404), 404);
  EXPECT_EQ(xpupload_transport_result(100028), 28);
}

}  // namespace
