// Injected faults and hostile input: each must give the client exactly the failure it asks
// for (or a refusal with a retcode), leave stored data intact, and leave the server serving
// the next good request.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/xpSHA1.h"
#include "server/xpBlockVerifier.h"
#include "support/xpServerTestClient.h"

namespace {

using Command = xpReferenceServer::Command;
using FaultAction = xpReferenceServer::FaultAction;
constexpr int64_t kBlock = xpServerTestClient::kBlock;
// The "no reqid" case further down spells this number out as uin=20002 in its query. Change both
// together, or that packet would differ from a good one in its user as well as in the absent
// reqid.
constexpr int64_t kUin = 20002;

// Gives a test a started server, a client and a five-block file of its own, so faults and request
// counts do not carry over between tests. The usual course is openUpload(), which stores the first
// block, then the fault, then expectUploadCompletes(), which shows that the upload survived it.
class ServerFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xpReferenceServer::Options o;  // data directory of its own, removed by stop()
    // A full block has to fit together with the multipart framing and the json field. Tests that
    // need an oversized body send kBlock + 9000 bytes, 808 over this bound; a packet with kBlock +
    // 1 data bytes stays under it, so it is refused for its length and not for its size.
    o.maxBodyBytes = kBlock + 8192;
    // Must stay well above the 10 s that StopEndsAStallAndIdleConnectionsPromptly allows stop().
    // With a shorter limit that test could pass merely because the stall ran out by itself.
    o.faults.stallLimit = std::chrono::seconds(20);
    server_ = std::make_unique<xpReferenceServer>(o);
    std::string err;
    // When this fails, googletest skips the test body but still runs TearDown(). By then server_
    // is set, so stop() has an object to run on, and resetting an empty client_ does nothing.
    ASSERT_TRUE(server_->start(&err)) << err;
    client_ = std::make_unique<xpServerTestClient>(*server_);
    // Four full blocks at offsets 0 to 3 * kBlock and a last one of 99 bytes at 4 * kBlock. The
    // short tail is what makes 100 bytes at 4 * kBlock one byte too many in the "last block too
    // long" case.
    file_ = xpTestFile::make(4 * kBlock + 99, 42);
  }
  void TearDown() override {
    client_.reset();
    // One test has already stopped the server when it gets here, so stop() has to accept a second
    // call.
    server_->stop();
  }
  // Opens the upload of file_ on one channel and sends its first block.
  void openUpload() {
    xpJson ctl = client_->control(kUin, file_);
    ASSERT_EQ(ctl["retcode"].intValue(), 0) << ctl.dump();
    ukeyid_ = ctl["ukeyid"].stringValue();
    // Leaves verifiedBytes() at exactly kBlock, the figure later checks compare with to show that
    // a refused packet stored nothing.
    ASSERT_EQ(client_->data(kUin, ukeyid_, 1, 0, file_)["retcode"].intValue(), 0);
  }
  // The rest of the file goes through and the stored file is the real one.
  void expectUploadCompletes() {
    // The start is kBlock, where openUpload() left off, even in tests that have stored the second
    // block since. The server therefore has to let a channel go on from a position it has already
    // passed.
    xpJson last = client_->runChannel(kUin, ukeyid_, 1, kBlock, file_);
    EXPECT_EQ(last["uploadstate"].intValue(), 2) << last.dump();
    // An uploadstate of 2 is only the server's word that the upload is finished. Comparing the
    // hash of the stored file with the digest of the real one also catches a faulty packet that
    // slipped into the data.
    EXPECT_EQ(server_->storedFileSha1(file_.digest()), toHex(file_.digest()));
  }
  static std::string dataPath() { return xpServerTestClient::dataPath(kUin); }
  static std::string dataJson(int64_t channel, int64_t offset, const std::string& ukeyid,
                              const std::string& ex = "") {
    return xpServerTestClient::dataJson(channel, offset, ukeyid, ex);
  }

  std::unique_ptr<xpReferenceServer> server_;
  std::unique_ptr<xpServerTestClient> client_;
  xpTestFile file_;
  std::string ukeyid_;
};

TEST_F(ServerFaultTest, RefusesTheNthRequestOfAKindWithItsRetcode) {
  openUpload();
  // The numbers are nth, times and retcode: hit the second matching request, once, with 777.
  // Counting starts when the rule is added: the block sent by openUpload() does not count, so the
  // packet at kBlock passes and the one at 2 * kBlock is refused.
  server_->addFault({Command::Data, FaultAction::Refuse, 2, 1, 777});
  EXPECT_EQ(client_->data(kUin, ukeyid_, 1, kBlock, file_)["retcode"].intValue(), 0);
  xpJson refused = client_->data(kUin, ukeyid_, 1, 2 * kBlock, file_);
  EXPECT_EQ(refused["retcode"].intValue(), 777);
  EXPECT_FALSE(refused["retmsg"].stringValue().empty());
  // The two blocks are the one from openUpload() and the one accepted just before. A result of 3 *
  // kBlock would mean that the server kept a block it had told the client it refused.
  EXPECT_EQ(server_->verifiedBytes(kUin, file_.digest()), 2 * kBlock) << "refused = not stored";
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, BrokenAnswersReachTheClientAsSuch) {
  openUpload();
  struct Case {
    const char* name;
    FaultAction action;
  } cases[] = {{"not json", FaultAction::NotJson},
               {"http 500", FaultAction::Http500},
               {"connection closed", FaultAction::CloseConnection}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->addFault({Command::Data, c.action, 1, 1, 0});
    // Uses post() and not data() because the raw HTTP result is under test: status, body, or no
    // response at all. data() hands back parsed JSON, which would blur these three cases.
    auto res = client_->post(dataPath(), {{"json", dataJson(1, kBlock, ukeyid_)},
                                          {"data", file_.bytes.substr(kBlock, kBlock)}});
    switch (c.action) {
      case FaultAction::NotJson:
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_TRUE(xpJson::parse(res->body, nullptr).isNull()) << res->body;
        break;
      case FaultAction::Http500:
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 500);
        EXPECT_TRUE(res->body.empty());
        break;
      default:
        // A closed connection may show as no result or as a truncated one, depending on when the
        // client notices. Either is accepted; what must not come back is a 200 with a JSON object,
        // which a client would take for a real answer.
        EXPECT_FALSE(res && res->status == 200 && !res->body.empty() &&
                     xpJson::parse(res->body, nullptr).isObject());
    }
    server_->clearFaults();
  }
  // None of the three broken answers stored its block, which is also why every case could send the
  // same block at kBlock again.
  EXPECT_EQ(server_->verifiedBytes(kUin, file_.digest()), kBlock);
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, StalledRequestTimesOutAtTheClientAndTheServerGoesOn) {
  openUpload();
  server_->addFault({Command::Data, FaultAction::Stall, 1, 1, 0});
  {
    // A separate client keeps the short timeout and the abandoned connection away from client_,
    // which has to finish the upload afterwards. The rule fires once, so the same block sent again
    // by client_ is not stalled.
    xpServerTestClient impatient(*server_);
    impatient.http().set_read_timeout(std::chrono::milliseconds(500));
    auto res = impatient.post(dataPath(), {{"json", dataJson(1, kBlock, ukeyid_)},
                                           {"data", file_.bytes.substr(kBlock, kBlock)}});
    EXPECT_FALSE(res);
  }
  expectUploadCompletes();  // while the stalled handler still waits
}

TEST_F(ServerFaultTest, StopEndsAStallAndIdleConnectionsPromptly) {
  openUpload();
  // Command::Any with nth 1 takes whatever request comes next, here the control request of the
  // thread below. That is the second control request after the one in openUpload(), hence the wait
  // for a count of 2, which gives up after 500 * 10 ms = 5 s.
  server_->addFault({Command::Any, FaultAction::Stall, 1, 1, 0});
  std::thread stalled([this] {
    xpServerTestClient c(*server_);
    c.control(kUin, file_);
  });
  // Wait (bounded) until the stalled request has arrived, then stop with it pending and
  // client_'s idle keep-alive connection open. A hang here fails the test's own timeout.
  for (int i = 0; i < 500 && server_->requestCount(Command::Control) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto before = std::chrono::steady_clock::now();
  server_->stop();
  // A stop that left the stall to run out would take the whole 20 s stall limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // The thread uses server_ and file_, so it must end before TearDown(). The check above is an
  // EXPECT for the same reason: an ASSERT would return past this join, and destroying a joinable
  // std::thread terminates the program.
  stalled.join();
}

TEST_F(ServerFaultTest, ChannelGrantFaults) {
  server_->setGrantChannelZero(true);
  xpJson zero = client_->control(kUin, file_);
  ASSERT_EQ(zero["channels"].arrayItems().size(), 1u);
  EXPECT_EQ(zero["channels"][0]["id"].intValue(), 0);
  // This key from the first control answer is used to the end of the test, so it has to stay valid
  // across the second control request for the same user and file.
  const std::string ukeyid = zero["ukeyid"].stringValue();
  xpJson zeroAdd = client_->addChannel(kUin, ukeyid);
  ASSERT_FALSE(zeroAdd["channels"].arrayItems().empty());
  EXPECT_EQ(zeroAdd["channels"][0]["id"].intValue(), 0);

  server_->clearFaults();
  server_->setGrantNoChannels(true);
  xpJson none = client_->control(kUin, file_);
  EXPECT_EQ(none["retcode"].intValue(), 0);
  EXPECT_EQ(none["uploadstate"].intValue(), 1);
  EXPECT_TRUE(none["channels"].arrayItems().empty());
  EXPECT_TRUE(client_->addChannel(kUin, ukeyid)["channels"].arrayItems().empty());
  // The refused split left every block with channel 1, so it alone finishes the file.
  server_->clearFaults();
  // Starts at offset 0 because this test skips openUpload() and has sent no data yet.
  xpJson last = client_->runChannel(kUin, ukeyid, 1, 0, file_);
  EXPECT_EQ(last["uploadstate"].intValue(), 2) << last.dump();
}

TEST_F(ServerFaultTest, AlwaysWaitKeepsBlocksButAnswersThree) {
  openUpload();
  server_->setAlwaysWaitOthers(true);
  xpJson a = client_->data(kUin, ukeyid_, 1, kBlock, file_);
  EXPECT_EQ(a["uploadstate"].intValue(), 3);
  // With state 3 the answer names no next channel position, so a client cannot read from it that
  // the block was stored; the check below asks the server itself.
  EXPECT_TRUE(a["channel"].isNull());
  EXPECT_EQ(server_->verifiedBytes(kUin, file_.digest()), 2 * kBlock);
  server_->setAlwaysWaitOthers(false);
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, DelayedAnswersStillArrive) {
  // Set before openUpload() so that the control exchange runs under the delay as well as the data
  // packets.
  server_->setDelayMs(50);
  openUpload();
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, BadDataPacketsAreRefusedAndChangeNothing) {
  openUpload();
  const std::string block1 = file_.bytes.substr(kBlock, kBlock);
  // Most rows take the good packet (channel 1, offset kBlock, empty ex, block1) and spoil one
  // thing, so the retcode can be traced to it. Offset kBlock + 1 is a valid integer in the wrong
  // place and gives kRetBadPosition, while 524288.5 is no integer and gives kRetMalformed. The
  // JSON of some rows is written by hand because dataJson() takes an integer offset and has no way
  // to leave a field out.
  struct Case {
    const char* name;
    std::string pathAndQuery;
    std::vector<std::pair<std::string, std::string>> fields;
    int retcode;
  } cases[] = {
      {"unknown ukeyid", dataPath(), {{"json", dataJson(1, kBlock, "nope")}, {"data", block1}},
       xpReferenceServer::kRetUnknownUpload},
      {"another user", std::string(xpReferenceServer::kPathV1) + "?" +
                           xpServerTestClient::query("247161", kUin + 1),
       {{"json", dataJson(1, kBlock, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetUnknownUpload},
      {"unaligned offset", dataPath(), {{"json", dataJson(1, kBlock + 1, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetBadPosition},
      {"offset past the end", dataPath(),
       {{"json", dataJson(1, 8 * kBlock, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetBadPosition},
      {"negative offset", dataPath(), {{"json", dataJson(1, -kBlock, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetBadPosition},
      {"channel 0", dataPath(), {{"json", dataJson(0, kBlock, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetBadPosition},
      {"channel not granted", dataPath(), {{"json", dataJson(3, kBlock, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetBadPosition},
      {"stale ex", dataPath(), {{"json", dataJson(1, kBlock, ukeyid_, "zz")}, {"data", block1}},
       xpReferenceServer::kRetBadPosition},
      {"short data", dataPath(),
       {{"json", dataJson(1, kBlock, ukeyid_)}, {"data", block1.substr(1)}},
       xpReferenceServer::kRetBadLength},
      {"long data", dataPath(), {{"json", dataJson(1, kBlock, ukeyid_)}, {"data", block1 + "x"}},
       xpReferenceServer::kRetBadLength},
      {"last block too long", dataPath(),
       {{"json", dataJson(1, 4 * kBlock, ukeyid_)}, {"data", std::string(100, 'x')}},
       xpReferenceServer::kRetBadLength},
      {"json not json", dataPath(), {{"json", "{\"channel\": "}, {"data", block1}},
       xpReferenceServer::kRetMalformed},
      {"offset a fraction", dataPath(),
       {{"json", R"({"channel": {"id": 1, "offset": 524288.5}, "ex": "", "ftntoken": "1", "ukeyid": ")" +
                     ukeyid_ + "\"}"},
        {"data", block1}},
       xpReferenceServer::kRetMalformed},
      {"ftntoken missing", dataPath(),
       {{"json", R"({"channel": {"id": 1, "offset": 524288}, "ex": "", "ukeyid": ")" + ukeyid_ + "\"}"},
        {"data", block1}},
       xpReferenceServer::kRetMalformed},
      {"no data field", dataPath(), {{"json", dataJson(1, kBlock, ukeyid_)}},
       xpReferenceServer::kRetMalformed},
      {"field twice", dataPath(),
       {{"json", dataJson(1, kBlock, ukeyid_)}, {"json", dataJson(1, kBlock, ukeyid_)},
        {"data", block1}},
       xpReferenceServer::kRetMalformed},
      {"uin not a number", std::string(xpReferenceServer::kPathV1) +
                               "?cmd=247161&uin=12x&appid=7&nettype=1&qua=q&reqid=1&flag=1",
       {{"json", dataJson(1, kBlock, ukeyid_)}, {"data", block1}}, xpReferenceServer::kRetMalformed},
      {"no reqid", std::string(xpReferenceServer::kPathV1) +
                       "?cmd=247161&uin=20002&appid=7&nettype=1&qua=q&flag=1",
       {{"json", dataJson(1, kBlock, ukeyid_)}, {"data", block1}}, xpReferenceServer::kRetMalformed},
      {"unknown cmd", std::string(xpReferenceServer::kPathV1) + "?" +
                          xpServerTestClient::query("999", kUin),
       {{"json", dataJson(1, kBlock, ukeyid_)}, {"data", block1}},
       xpReferenceServer::kRetUnknownCommand},
      {"add-channel for unknown upload",
       std::string(xpReferenceServer::kPathV1) + "?" + xpServerTestClient::query("247162", kUin),
       {{"jsonaddchannel", R"({"channelcount": 4, "ftntoken": "1", "ukeyid": "nope"})"}},
       xpReferenceServer::kRetUnknownUpload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpJson a = client_->postJson(c.pathAndQuery, c.fields);
    EXPECT_EQ(a["retcode"].intValue(), c.retcode) << a.dump();
    EXPECT_FALSE(a["retmsg"].stringValue().empty());
    // Checked after each packet and not once at the end, so the trace names the case that changed
    // the stored data.
    EXPECT_EQ(server_->verifiedBytes(kUin, file_.digest()), kBlock);
  }
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, BadControlPacketsAreRefused) {
  const std::string key = server_->uploadKey(kUin, file_.digest());
  const std::string good = xpServerTestClient::jsonCreate(file_, key);
  auto controlPath = [&](const std::string& sha, const std::string& size) {
    return std::string(xpReferenceServer::kPathV1) + "?" +
           xpServerTestClient::query("247160", kUin, {{"filesha", sha}, {"filesize", size}});
  };
  const std::string size = std::to_string(file_.size());
  // Drops the first state and not the last, so the list still ends in the file's digest and its
  // length is the one thing wrong: four entries for a five-block file. badSha below spoils an
  // inner entry for the same reason.
  xpTestFile shortList = file_;
  shortList.states.erase(shortList.states.begin());
  xpTestFile badSha = file_;
  badSha.states[1].resize(19);
  struct Case {
    const char* name;
    std::string pathAndQuery;
    std::string jsoncreate;
  } cases[] = {
      {"filesha missing", std::string(xpReferenceServer::kPathV1) + "?" +
                              xpServerTestClient::query("247160", kUin, {{"filesize", size}}),
       good},
      {"filesha short", controlPath("abc", size), good},
      {"filesize not a number", controlPath(file_.digest(), "12a"), good},
      {"filesize negative", controlPath(file_.digest(), "-5"), good},
      {"filesize disagrees with blocks", controlPath(file_.digest(), "100"), good},
      {"jsoncreate not json", controlPath(file_.digest(), size), "{\"blocks\": [1,"},
      {"jsoncreate an array", controlPath(file_.digest(), size), "[1, 2]"},
      {"block list short", controlPath(file_.digest(), size),
       xpServerTestClient::jsonCreate(shortList, key)},
      {"block sha not 20 bytes", controlPath(file_.digest(), size),
       xpServerTestClient::jsonCreate(badSha, key)},
      {"filesha is not the last state", controlPath(file_.states[0], size), good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpJson a = client_->postJson(c.pathAndQuery, {{"jsoncreate", c.jsoncreate}});
    EXPECT_EQ(a["retcode"].intValue(), xpReferenceServer::kRetMalformed) << a.dump();
    EXPECT_FALSE(a["retmsg"].stringValue().empty());
  }
  // A good control packet for the same file must still open the upload, so the refused ones may
  // not leave anything behind that blocks it.
  openUpload();
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, UnreadableBodiesAreRefused) {
  openUpload();
  auto& http = client_->http();
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    int retcode;
  } cases[] = {
      {"not multipart", "application/octet-stream", "raw bytes", xpReferenceServer::kRetMalformed},
      {"multipart without boundary", "multipart/form-data", "--x\r\n\r\n",
       xpReferenceServer::kRetMalformed},
      {"multipart cut short", "multipart/form-data; boundary=xyz",
       "--xyz\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{}",
       xpReferenceServer::kRetMalformed},
      {"multipart garbage", "multipart/form-data; boundary=xyz", std::string(3000, '\x01'),
       xpReferenceServer::kRetMalformed},
      {"over the body bound", "application/octet-stream", std::string(kBlock + 9000, 'x'),
       xpReferenceServer::kRetTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = http.Post(dataPath().c_str(), c.body, c.contentType.c_str());
    // A refusal has to arrive as a proper HTTP answer with a retcode; a dropped connection fails
    // here, with the transport error in the message.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(xpJson::parse(res->body, nullptr)["retcode"].intValue(), c.retcode) << res->body;
  }
  // A chunked body carries no length for httplib to check; it is bounded all the same.
  std::string chunk(64 * 1024, 'c');
  size_t sent = 0;
  auto chunked = http.Post(
      dataPath().c_str(),
      [&](size_t, httplib::DataSink& sink) {
        // Ends the body after 64 MiB, or 1024 chunks. A server that read without a bound would
        // then let the test finish and fail the check on sent below, where an endless body would
        // hang it.
        if (sent >= 64 * 1024 * 1024) {
          sink.done();
          return true;
        }
        // Counted before the write, so sent also includes a chunk the server no longer took. A
        // failed write returns false, which makes httplib give up the request.
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      },
      "application/octet-stream");
  if (chunked) {  // the server may close before the client has written everything
    EXPECT_EQ(xpJson::parse(chunked->body, nullptr)["retcode"].intValue(),
              xpReferenceServer::kRetTooLarge)
        << chunked->body;
  }
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the server read the whole oversized body";
  // Unknown paths are answered too, with a retcode.
  auto res = http.Post("/elsewhere", "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_NE(xpJson::parse(res->body, nullptr)["retcode"].intValue(), 0);
  EXPECT_EQ(server_->verifiedBytes(kUin, file_.digest()), kBlock);
  expectUploadCompletes();
}

TEST_F(ServerFaultTest, ReportFaultsDropTheReport) {
  httplib::Client http("127.0.0.1", server_->reportPort());
  http.set_read_timeout(std::chrono::seconds(10));
  server_->addFault({Command::Report, FaultAction::Http500, 1, 1, 0});
  // This rule counts the request that the first rule answers, so nth 2 means the second report
  // overall and not the second one left over.
  server_->addFault({Command::Report, FaultAction::Refuse, 2, 1, 9});
  auto first = http.Post("/lumora?op=all", "{\"n\": 1}", "text/plain");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 500);
  auto second = http.Post("/lumora?op=all", "{\"n\": 2}", "text/plain");
  ASSERT_TRUE(second);
  EXPECT_EQ(xpJson::parse(second->body, nullptr)["retcode"].intValue(), 9);
  auto huge = http.Post("/lumora?op=all", std::string(kBlock + 9000, ' '), "text/plain");
  ASSERT_TRUE(huge);
  EXPECT_EQ(xpJson::parse(huge->body, nullptr)["retcode"].intValue(),
            xpReferenceServer::kRetTooLarge);
  ASSERT_TRUE(http.Post("/lumora?op=all", "{\"n\": 3}", "text/plain"));
  ASSERT_TRUE(server_->waitForReports(1, std::chrono::seconds(5)));
  // Four reports were posted and the fourth is the sole one recorded, which shows that the 500,
  // the refusal and the oversized body each dropped theirs.
  EXPECT_EQ(server_->reportBodies(), std::vector<std::string>{"{\"n\": 3}"});
}

TEST_F(ServerFaultTest, SinkAndSpeedTestReadTheBodyAndAnswer) {
  for (const std::string& path :
       {std::string(xpReferenceServer::kSinkPath),
        std::string(xpReferenceServer::kPathTest) + "?method=uploadspeed&uin=1&nettype=1&qua=q&reqid=3"}) {
    SCOPED_TRACE(path);
    xpJson a = client_->postJson(path, {{"data", std::string(kBlock, '0')}});
    EXPECT_EQ(a["retcode"].intValue(), 0) << a.dump();
  }
  EXPECT_EQ(server_->requestCount(Command::Sink), 1u);
  EXPECT_EQ(server_->requestCount(Command::SpeedTest), 1u);
  client_->postJson(std::string(xpReferenceServer::kPathV1) + "?cmd=1", {{"x", "y"}});
  // The sink request, the speed test and the cmd=1 request make three. SetUp() adds none, so a
  // request counted twice, or one left out for its command, would show here.
  EXPECT_EQ(server_->requestCount(Command::Any), 3u) << "every request once";
}

// The form is command:action[:nth[:times[:retcode]]], and each number left out becomes 1:
// "control:refuse:3:2:-5" sets all three, "data:refuse" none. A retcode may be negative, but nth
// 0, a number too large for an int (99999999999) and a sixth part are rejected.
TEST(ServerFaultRuleText, ParsesTheCommandLineForm) {
  struct Case {
    const char* text;
    bool ok;
    Command command;
    FaultAction action;
    int nth, times, retcode;
  } cases[] = {
      {"data:refuse", true, Command::Data, FaultAction::Refuse, 1, 1, 1},
      {"control:refuse:3:2:-5", true, Command::Control, FaultAction::Refuse, 3, 2, -5},
      {"any:stall:1", true, Command::Any, FaultAction::Stall, 1, 1, 1},
      {"addchannel:close", true, Command::AddChannel, FaultAction::CloseConnection, 1, 1, 1},
      {"report:http500:2:9", true, Command::Report, FaultAction::Http500, 2, 9, 1},
      {"speedtest:notjson", true, Command::SpeedTest, FaultAction::NotJson, 1, 1, 1},
      {"data", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
      {"data:explode", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
      {"disk:refuse", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
      {"data:refuse:0", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
      {"data:refuse:1:x", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
      {"data:refuse:1:1:1:1", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
      {"data:refuse:99999999999", false, Command::Any, FaultAction::Refuse, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    xpReferenceServer::FaultRule rule;
    ASSERT_EQ(xpReferenceServer::parseFaultRule(c.text, rule), c.ok);
    // The remaining columns of a rejected text are placeholders, and what parseFaultRule() leaves
    // in rule after a failure is not checked.
    if (!c.ok) continue;
    EXPECT_EQ(rule.command, c.command);
    EXPECT_EQ(rule.action, c.action);
    EXPECT_EQ(rule.nth, c.nth);
    EXPECT_EQ(rule.times, c.times);
    EXPECT_EQ(rule.retcode, c.retcode);
  }
}

}  // namespace
