// The reference server's protocol behaviour, driven by hand-built packets over verified TLS:
// multi-channel uploads, add-channel splits, dedup, small files, resume across restarts,
// block verification and upload keys.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "common/xpSHA1.h"
#include "server/xpBlockVerifier.h"
#include "support/xpServerTestClient.h"

namespace {

// Runs a real server on a temporary data directory and checks its answers, its counters and the
// files it leaves on disk. A typical test sends a control packet to open an upload, takes the
// ukeyid and channel offsets from the answer, and sends blocks with data() or runChannel() until
// an answer has uploadstate 2. In these answers uploadstate 1 means data is wanted, 2 that the
// file is complete and 3 that the channel has nothing left to do. Tests that restart the server
// keep the directory, so whatever survives must have come from disk.
constexpr int64_t kBlock = xpServerTestClient::kBlock;
constexpr int64_t kUin = 10001;

// Holds one data directory for the whole test, while the server and its client may be replaced in
// between.
class ServerUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xpserver-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    startServer();
  }
  // The client was built on the server, so it goes first. The directory is removed after the
  // server has stopped, and the error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    client_.reset();
    if (server_) server_->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A maxBody of 0 keeps the default bound of the server options. A failed start ends this
  // function before client_ is set.
  void startServer(int firstGrant = 1, size_t maxBody = 0) {
    xpReferenceServer::Options o;
    o.dataDir = dir_;
    o.firstGrantChannels = firstGrant;
    if (maxBody) o.maxBodyBytes = maxBody;
    server_ = std::make_unique<xpReferenceServer>(o);
    std::string err;
    ASSERT_TRUE(server_->start(&err)) << err;
    client_ = std::make_unique<xpServerTestClient>(*server_);
  }
  // The new server opens the same dir_. The settings are not carried over: a call without
  // arguments goes back to one first channel and the default body bound.
  void restartServer(int firstGrant = 1, size_t maxBody = 0) {
    client_.reset();
    server_->stop();
    server_.reset();
    startServer(firstGrant, maxBody);
  }

  std::string dir_;
  std::unique_ptr<xpReferenceServer> server_;
  std::unique_ptr<xpServerTestClient> client_;
};

TEST_F(ServerUploadTest, FourChannelsInParallelCompleteAndStoreTheFile) {
  // 7 full blocks and a short last one, so shares are uneven and the last block finishes
  // the digest with the total length.
  const xpTestFile file = xpTestFile::make(7 * kBlock + 1234, 1);
  xpJson ctl = client_->control(kUin, file);
  ASSERT_EQ(ctl["retcode"].intValue(), 0) << ctl.dump();
  ASSERT_EQ(ctl["uploadstate"].intValue(), 1);
  EXPECT_EQ(ctl["uploadeddatalen"].int64Value(), 0);
  const std::string ukeyid = ctl["ukeyid"].stringValue();
  // The first grant is one channel, which starts with the whole file as its share.
  ASSERT_EQ(ctl["channels"].arrayItems().size(), 1u);
  EXPECT_EQ(ctl["channels"][0]["id"].intValue(), 1);
  EXPECT_EQ(ctl["channels"][0]["offset"].int64Value(), 0);

  // The 4 is the total wanted, not the number to add: with channel 1 already there, three new ones
  // come back.
  xpJson add = client_->addChannel(kUin, ukeyid, 4);
  ASSERT_EQ(add["retcode"].intValue(), 0) << add.dump();
  EXPECT_EQ(add["finalchannelcount"].intValue(), 4);
  ASSERT_EQ(add["channels"].arrayItems().size(), 3u);  // the new ones only
  // Channel 1 is entered by hand because the add-channel answer leaves it out.
  std::vector<std::pair<int64_t, int64_t>> channels = {{1, 0}};
  std::set<int64_t> offsets = {0};
  for (const auto& c : add["channels"].arrayItems()) {
    channels.emplace_back(c["id"].int64Value(), c["offset"].int64Value());
    EXPECT_EQ(c["offset"].int64Value() % kBlock, 0);
    // insert() reports false for an offset already in the set, which would mean two channels
    // sending the same blocks.
    EXPECT_TRUE(offsets.insert(c["offset"].int64Value()).second) << "two channels, one start";
  }

  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<xpJson> last(channels.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < channels.size(); ++i) {
    // The index is captured by value because the loop variable changes while the threads run.
    // Everything else is captured by reference and outlives them through the joins below.
    threads.emplace_back([&, i] {
      // Each thread uses a client of its own rather than sharing client_.
      xpServerTestClient own(*server_);
      last[i] = own.runChannel(kUin, ukeyid, channels[i].first, channels[i].second, file);
    });
  }
  for (auto& t : threads) t.join();
  int finished = 0;
  for (const auto& a : last) {
    EXPECT_EQ(a["retcode"].intValue(), 0) << a.dump();
    const int state = a["uploadstate"].intValue();
    EXPECT_TRUE(state == 2 || state == 3) << a.dump();
    finished += state == 2;
  }
  EXPECT_EQ(finished, 1) << "exactly the channel with the last block sees the completion";

  // The digest in raw form names the file, and the SHA-1 of what was stored is compared in hex.
  EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
  for (int64_t off = 0; off < file.size(); off += kBlock)
    EXPECT_EQ(server_->dataPacketsPerOffset()[off], 1) << off;
  EXPECT_EQ(server_->pathUsedFor(file.digest()), xpReferenceServer::kPathV1);
  // A late packet for a complete upload is told so, not refused.
  EXPECT_EQ(client_->data(kUin, ukeyid, 1, 0, file)["uploadstate"].intValue(), 2);
}

TEST_F(ServerUploadTest, FinishedShareTakesOverTheBackOfTheLargestThenWaits) {
  // Six blocks over two channels give shares of blocks 0-2 and 3-5, small enough to follow each
  // handover by hand.
  const xpTestFile file = xpTestFile::make(6 * kBlock, 2);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  xpJson add = client_->addChannel(kUin, ukeyid, 2);
  ASSERT_EQ(add["channels"].arrayItems().size(), 1u);
  EXPECT_EQ(add["finalchannelcount"].intValue(), 2);
  const int64_t secondStart = add["channels"][0]["offset"].int64Value();
  EXPECT_EQ(secondStart, 3 * kBlock);  // channel 1 keeps the front half
  // Channel 2 has sent nothing yet. Channel 1 sends blocks 0-2, takes over 4 and 5 of
  // channel 2's share (which keeps block 3, the one it may be sending), then waits: no
  // share is left with two missing blocks.
  xpJson a = client_->runChannel(kUin, ukeyid, 1, 0, file);
  EXPECT_EQ(a["uploadstate"].intValue(), 3) << a.dump();
  // Blocks 0, 1, 2, 4 and 5 are in; only block 3 is missing.
  EXPECT_EQ(server_->verifiedBytes(kUin, file.digest()), 5 * kBlock);
  for (int64_t block : {0, 1, 2, 4, 5})
    EXPECT_EQ(server_->dataPacketsPerOffset()[block * kBlock], 1) << block;
  EXPECT_EQ(server_->dataPacketsPerOffset().count(3 * kBlock), 0u);
  // Channel 2 starts at block 3 as it was told, and that single block completes the file. Blocks 4
  // and 5 are not sent again, although they were in its first share.
  a = client_->runChannel(kUin, ukeyid, 2, secondStart, file);
  EXPECT_EQ(a["uploadstate"].intValue(), 2) << a.dump();
  EXPECT_EQ(server_->dataPacketsPerOffset()[3 * kBlock], 1);
  // Already at four? No further channels, and none listed.
  xpJson more = client_->addChannel(kUin, ukeyid, 4);
  // The upload has two channels and is complete by now; asking for more is still no error, just an
  // empty list.
  EXPECT_EQ(more["retcode"].intValue(), 0);
  EXPECT_TRUE(more["channels"].arrayItems().empty());
}

// Two clients upload one file at once: the second one's control packet (or a client asking
// again) opens the same upload. The channels the first one was granted must stay valid, or
// its next packets are refused and it fails although the file completes.
TEST_F(ServerUploadTest, AnotherControlPacketKeepsTheChannelsAlreadyGranted) {
  // Nine blocks, the last of 77 bytes, leave every one of the four channels something to send.
  const xpTestFile file = xpTestFile::make(8 * kBlock + 77, 16);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  xpJson add = client_->addChannel(kUin, ukeyid, 4);
  ASSERT_EQ(add["channels"].arrayItems().size(), 3u) << add.dump();
  std::vector<std::pair<int64_t, int64_t>> channels = {{1, 0}};
  for (const auto& c : add["channels"].arrayItems())
    channels.emplace_back(c["id"].int64Value(), c["offset"].int64Value());

  xpServerTestClient second(*server_);
  // The same user and file lead to the upload that is already open, and this client is granted one
  // channel in it.
  xpJson ctl = second.control(kUin, file);
  ASSERT_EQ(ctl["retcode"].intValue(), 0) << ctl.dump();
  ASSERT_EQ(ctl["channels"].arrayItems().size(), 1u) << ctl.dump();

  // Every channel of the first client goes on with the stretch it was sending.
  for (const auto& c : channels) {
    SCOPED_TRACE(c.first);
    // One block per channel, at the offset granted before the second control packet came.
    const xpJson a = client_->data(kUin, ukeyid, c.first, c.second, file);
    EXPECT_EQ(a["retcode"].intValue(), 0) << a.dump();
  }
  // A channel the upload never had is still refused.
  EXPECT_EQ(client_->data(kUin, ukeyid, 5, 4 * kBlock, file)["retcode"].intValue(),
            xpReferenceServer::kRetBadPosition);
  // Both clients' channels together finish the file.
  channels.emplace_back(ctl["channels"][0]["id"].int64Value(),
                        ctl["channels"][0]["offset"].int64Value());
  // The channels now run one after another from their first offsets, so blocks accepted above are
  // sent again and must not be refused.
  int finished = 0;
  for (const auto& c : channels) {
    const xpJson a = client_->runChannel(kUin, ukeyid, c.first, c.second, file);
    EXPECT_EQ(a["retcode"].intValue(), 0) << a.dump();
    finished += a["uploadstate"].intValue() == 2;
  }
  // More than one channel can see state 2 here, because those that run after the file is complete
  // are told so as well. That is why the count is not compared with exactly 1.
  EXPECT_GE(finished, 1);
  EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
}

TEST_F(ServerUploadTest, FirstGrantSettingSplitsTheFile) {
  // The setting is part of the options a server is built with, so it takes a new server to change
  // it.
  restartServer(3);
  const xpTestFile file = xpTestFile::make(5 * kBlock, 3);
  xpJson ctl = client_->control(kUin, file);
  ASSERT_EQ(ctl["channels"].arrayItems().size(), 3u) << ctl.dump();
  std::vector<int64_t> starts;
  for (const auto& c : ctl["channels"].arrayItems()) starts.push_back(c["offset"].int64Value());
  // Five blocks over three channels: block 0, blocks 1-2 and blocks 3-4. The starts match 5 * i /
  // 3 rounded down, which gives 0, 1 and 3, so the shares differ by at most one block.
  EXPECT_EQ(starts, (std::vector<int64_t>{0, kBlock, 3 * kBlock}));
}

TEST_F(ServerUploadTest, KnownFileUploadsInstantlyForAnyUser) {
  const xpTestFile file = xpTestFile::make(2 * kBlock + 5, 4);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  // Channel 1 alone carries all three blocks, as no further channel was asked for.
  ASSERT_EQ(client_->runChannel(kUin, ukeyid, 1, 0, file)["uploadstate"].intValue(), 2);
  // Taken after the real upload, so any data packet sent for the repeats would show as a
  // difference.
  const uint64_t dataBefore = server_->requestCount(xpReferenceServer::Command::Data);
  // The second user never uploaded the file, so the match has to be by content and not by user.
  for (int64_t uin : {kUin, kUin + 1}) {
    SCOPED_TRACE(uin);
    xpJson again = client_->control(uin, file);
    EXPECT_EQ(again["retcode"].intValue(), 0);
    EXPECT_EQ(again["uploadstate"].intValue(), 2);
  }
  EXPECT_EQ(server_->requestCount(xpReferenceServer::Command::Data), dataBefore);
}

TEST_F(ServerUploadTest, SmallFileTravelsInTheControlPacket) {
  struct Case {
    const char* name;
    // Sizes below one block go inline; kBlock - 1 is the last that does, and 0 checks that a file
    // without bytes still completes.
    size_t size;
  } cases[] = {{"empty", 0}, {"one byte", 1}, {"largest inline", kBlock - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const xpTestFile file = xpTestFile::make(c.size, 5 + static_cast<uint32_t>(c.size));
    xpJson a = client_->control(kUin, file);
    EXPECT_EQ(a["retcode"].intValue(), 0) << a.dump();
    EXPECT_EQ(a["uploadstate"].intValue(), 2);
    EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
  }
  // Inline bytes that do not match "filesha" are refused and not stored.
  xpTestFile bad = xpTestFile::make(1000, 6);
  // One bit is flipped after make() has worked out the digest, so the packet announces one file
  // and carries another.
  bad.bytes[10] ^= 1;
  xpJson a = client_->control(kUin, bad);
  EXPECT_EQ(a["retcode"].intValue(), xpReferenceServer::kRetBlockMismatch);
  // An empty path means the store has no file under that digest.
  EXPECT_EQ(server_->storedFilePath(bad.digest()), "");
}

TEST_F(ServerUploadTest, SmallFileWithoutInlineDataUploadsAsOneBlock) {
  const xpTestFile file = xpTestFile::make(300000, 7);
  xpServerTestClient::ControlOptions o;
  // Without the inline bytes the server cannot finish from the control packet, so it answers with
  // state 1 and expects a data packet.
  o.withData = false;
  xpJson ctl = client_->control(kUin, file, o);
  ASSERT_EQ(ctl["uploadstate"].intValue(), 1) << ctl.dump();
  // The file is shorter than a block, so the one packet at offset 0 holds all of it.
  xpJson a = client_->data(kUin, ctl["ukeyid"].stringValue(), 1, 0, file);
  EXPECT_EQ(a["uploadstate"].intValue(), 2) << a.dump();
}

TEST_F(ServerUploadTest, PartialUploadResumesAfterRestart) {
  const xpTestFile file = xpTestFile::make(4 * kBlock + 77, 8);
  xpJson ctl = client_->control(kUin, file);
  const std::string ukeyid = ctl["ukeyid"].stringValue();
  // Blocks 0 and 1 of five are sent singly, because runChannel() would go on to the end of the
  // file.
  for (int64_t off : {int64_t(0), kBlock}) {
    xpJson a = client_->data(kUin, ukeyid, 1, off, file, nullptr, ctl["ex"].stringValue());
    ASSERT_EQ(a["retcode"].intValue(), 0) << a.dump();
  }
  restartServer();
  xpJson again = client_->control(kUin, file);
  ASSERT_EQ(again["retcode"].intValue(), 0) << again.dump();
  // The id must be the same after the restart, since it names the upload in the data packets that
  // follow.
  EXPECT_EQ(again["ukeyid"].stringValue(), ukeyid);
  EXPECT_EQ(again["uploadeddatalen"].int64Value(), 2 * kBlock);
  ASSERT_EQ(again["channels"].arrayItems().size(), 1u);
  // The channel starts at the first missing block: with blocks 0 and 1 verified, that is 2 *
  // kBlock.
  EXPECT_EQ(again["channels"][0]["offset"].int64Value(), 2 * kBlock);
  EXPECT_EQ(client_->runChannel(kUin, ukeyid, 1, 2 * kBlock, file)["uploadstate"].intValue(), 2);
  EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
  // Once the file is complete, nothing may stay behind in the directory for unfinished uploads.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/parts"));
}

TEST_F(ServerUploadTest, TornPartFileIsReverifiedOnResume) {
  const xpTestFile file = xpTestFile::make(3 * kBlock, 9);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  ASSERT_EQ(client_->data(kUin, ukeyid, 1, 0, file)["retcode"].intValue(), 0);
  ASSERT_EQ(client_->data(kUin, ukeyid, 1, kBlock, file)["retcode"].intValue(), 0);
  restartServer();
  // Damage block 1 on disk while the server holds it marked done, as a crash could.
  {
    // Mode r+b changes bytes in place; w+b would empty the file and lose block 0 too.
    FILE* f = std::fopen((dir_ + "/parts/" + ukeyid + ".part").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, kBlock + 100, SEEK_SET);
    // XOR with a non-zero value changes the byte whatever it was, so the damage is certain.
    std::fputc(0x5a ^ file.bytes[kBlock + 100], f);
    std::fclose(f);
  }
  xpJson again = client_->control(kUin, file);
  // Block 0 still counts and the damaged block 1 does not. The damage was done after the server
  // had started, so the check has to read the part file when the control packet arrives.
  EXPECT_EQ(again["uploadeddatalen"].int64Value(), kBlock);
  EXPECT_EQ(again["channels"][0]["offset"].int64Value(), kBlock);
  EXPECT_EQ(client_->runChannel(kUin, ukeyid, 1, kBlock, file)["uploadstate"].intValue(), 2);
  EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
}

TEST_F(ServerUploadTest, CorruptBlockIsRefusedThenAcceptedWhenResent) {
  const xpTestFile file = xpTestFile::make(3 * kBlock + 10, 10);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  ASSERT_EQ(client_->data(kUin, ukeyid, 1, 0, file)["retcode"].intValue(), 0);
  struct Case {
    const char* name;
    // The last block holds 10 bytes and is sent while blocks 1 and 2 are missing. It must be
    // judged all the same, without waiting for the blocks before it.
    int64_t offset;
  } cases[] = {{"middle block", kBlock}, {"last block", 3 * kBlock}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is cut at the end of the file: for the last block min() picks the 10 bytes left,
    // not kBlock.
    std::string bad = file.bytes.substr(static_cast<size_t>(c.offset),
                                        static_cast<size_t>(std::min(kBlock, file.size() - c.offset)));
    bad[bad.size() / 2] ^= 0x01;
    // The pointer makes the client send these bytes in place of the file's own at that offset.
    xpJson refused = client_->data(kUin, ukeyid, 1, c.offset, file, &bad);
    EXPECT_EQ(refused["retcode"].intValue(), xpReferenceServer::kRetBlockMismatch);
    EXPECT_FALSE(refused["retmsg"].stringValue().empty());
  }
  // Only block 0 counts; neither refused block may add to the verified bytes.
  EXPECT_EQ(server_->verifiedBytes(kUin, file.digest()), kBlock);
  EXPECT_EQ(client_->runChannel(kUin, ukeyid, 1, kBlock, file)["uploadstate"].intValue(), 2);
  EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
}

TEST_F(ServerUploadTest, WrongUploadKeyIsRefused) {
  const xpTestFile file = xpTestFile::make(2 * kBlock, 11);
  const std::string right = server_->uploadKey(kUin, file.digest());
  std::string flipped = right;
  // An 'a' becomes 'b' and anything else becomes 'a', so the digit always changes and the key
  // keeps its length and alphabet.
  flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string key;
  } cases[] = {
      {"one digit changed", flipped},
      {"another user's key", server_->uploadKey(kUin + 1, file.digest())},
      {"another secret", xpReferenceServer::uploadKey("other", kUin, file.digest())},
      {"truncated", right.substr(0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xpServerTestClient::ControlOptions o;
    o.key = c.key;
    xpJson a = client_->control(kUin, file, o);
    EXPECT_EQ(a["retcode"].intValue(), xpReferenceServer::kRetBadKey);
    EXPECT_FALSE(a["retmsg"].stringValue().empty());
    // A refusal must not hand out channels along with the error.
    EXPECT_TRUE(a["channels"].isNull());
  }
  // The refused attempts must not block the upload for a client that has the right key.
  EXPECT_EQ(client_->control(kUin, file)["retcode"].intValue(), 0);
}

TEST_F(ServerUploadTest, BlocksVerifyWhateverTheFieldOrder) {
  // The server hashes a block while it arrives when "json" comes first, as the library
  // sends it, and afterwards otherwise: both must judge alike.
  const xpTestFile file = xpTestFile::make(3 * kBlock + 3, 16);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  const std::string path = xpServerTestClient::dataPath(kUin);
  // Builds the "json" field by hand so that its place in the body can be chosen. Channel 1 is
  // named for each block, as it is the only one granted.
  auto jsonFor = [&](int64_t off) {
    return xpJson(xpJson::object{
                      {"channel", xpJson(xpJson::object{{"id", 1}, {"offset", static_cast<long long>(off)}})},
                      {"ex", ""},
                      {"ftntoken", "1"},
                      {"ukeyid", ukeyid}})
        .dump();
  };
  for (int64_t off = 0; off < file.size(); off += kBlock) {
    SCOPED_TRACE(off);
    // substr() stops at the end of the file, so the fourth block is just 3 bytes long.
    std::string block = file.bytes.substr(static_cast<size_t>(off), static_cast<size_t>(kBlock));
    std::string bad = block;
    bad[bad.size() - 1] ^= 0x40;  // the last byte: the one hashed last
    // Both orders send the damaged block first. Each refusal must leave the offset open, or the
    // good block below would fail.
    for (bool dataFirst : {false, true}) {
      SCOPED_TRACE(dataFirst ? "data first" : "json first");
      std::vector<std::pair<std::string, std::string>> fields = {{"json", jsonFor(off)},
                                                                 {"data", bad}};
      if (dataFirst) std::swap(fields[0], fields[1]);
      EXPECT_EQ(client_->postJson(path, fields)["retcode"].intValue(),
                xpReferenceServer::kRetBlockMismatch);
    }
    std::vector<std::pair<std::string, std::string>> good = {{"data", block},
                                                             {"json", jsonFor(off)}};
    // Block 1 goes with "json" first and the others with "data" first, so acceptance is covered in
    // both orders as well.
    if (off == kBlock) std::swap(good[0], good[1]);
    EXPECT_EQ(client_->postJson(path, good)["retcode"].intValue(), 0);
  }
  EXPECT_EQ(server_->storedFileSha1(file.digest()), toHex(file.digest()));
}

TEST_F(ServerUploadTest, ControlPacketsHaveTheirOwnBodyBound) {
  // A control packet lists every block, so it outgrows the data-packet bound long before a
  // data packet would (at about 3.7 GiB with the defaults). Scaled down here: data bodies
  // of at most 4 KiB, and a 64-block file whose block list alone is larger.
  restartServer(1, 4096);
  std::vector<char> bytes(static_cast<size_t>(64 * kBlock));
  // Marks the start of each 4096-byte page with the low byte of its page number, for example 2 at
  // offset 8192. The rest stays zero, which is quicker than filling 64 blocks.
  for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
  xpTestFile file;
  file.bytes.assign(bytes.begin(), bytes.end());
  // The block states must be worked out here, because this file is put together without make().
  file.states = xpBlockVerifier::blockStates(file.bytes.data(), file.bytes.size());
  // Guards the premise: if the JSON alone fitted into 4096 bytes, the control packet would pass
  // under the data bound too and the test would prove nothing.
  ASSERT_GT(xpServerTestClient::jsonCreate(file, "k").size(), 4096u);
  xpJson a = client_->control(kUin, file);
  EXPECT_EQ(a["retcode"].intValue(), 0) << a.dump();
  // The data-packet bound still holds.
  xpJson d = client_->data(kUin, a["ukeyid"].stringValue(), 1, 0, file);
  EXPECT_EQ(d["retcode"].intValue(), xpReferenceServer::kRetTooLarge) << d.dump();
  // The packet that was too large must leave no trace in the verified bytes.
  EXPECT_EQ(server_->verifiedBytes(kUin, file.digest()), 0);
}

TEST_F(ServerUploadTest, KeyDerivationIsHmacOverUinAndHexDigest) {
  // Raw and hex digests name the same file; the key is 64 lowercase hex digits.
  const xpTestFile file = xpTestFile::make(10, 12);
  const std::string hex = toHex(file.digest());
  // The secret is passed in here, so both forms of the digest can be compared without the running
  // server's own secret.
  EXPECT_EQ(xpReferenceServer::uploadKey("s", 5, file.digest()),
            xpReferenceServer::uploadKey("s", 5, hex));
  EXPECT_EQ(xpReferenceServer::uploadKey("s", 5, hex).size(), 64u);
  // Only the user number differs, so a key made for one user does not fit another.
  EXPECT_NE(xpReferenceServer::uploadKey("s", 5, hex), xpReferenceServer::uploadKey("s", 6, hex));
}

TEST_F(ServerUploadTest, GeneratedSecretIsPrivateAndSurvivesARestart) {
  const xpTestFile file = xpTestFile::make(10, 17);
  const std::string key = server_->uploadKey(kUin, file.digest());
  // Derives the key from the secret in the data directory, as a separate program could, and must
  // arrive at the key the running server gives.
  EXPECT_EQ(xpReferenceServer::uploadKey(xpReferenceServer::dataDirSecret(dir_, false), kUin,
                                         file.digest()),
            key);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  restartServer();
  // Keys handed out before a restart must still be accepted after it.
  EXPECT_EQ(server_->uploadKey(kUin, file.digest()), key);
  // Another data directory, another secret.
  xpReferenceServer::Options o;
  // No dataDir is set in these options, so this server does not share dir_ or the secret in it.
  xpReferenceServer other(o);
  ASSERT_TRUE(other.start());
  EXPECT_NE(other.uploadKey(kUin, file.digest()), key);
}

TEST_F(ServerUploadTest, TestPathIsRecordedPerUpload) {
  // Both files are smaller than a block, so each upload is complete after its control packet. The
  // sizes and seeds differ, so they are two files to the server.
  const xpTestFile a = xpTestFile::make(100, 13), b = xpTestFile::make(200, 14);
  xpServerTestClient::ControlOptions test;
  test.testPath = true;
  EXPECT_EQ(client_->control(kUin, a, test)["uploadstate"].intValue(), 2);
  EXPECT_EQ(client_->control(kUin, b)["uploadstate"].intValue(), 2);
  // The path is looked up by file digest: the later upload of b on the usual path must not change
  // what was recorded for a.
  EXPECT_EQ(server_->pathUsedFor(a.digest()), xpReferenceServer::kPathTest);
  EXPECT_EQ(server_->pathUsedFor(b.digest()), xpReferenceServer::kPathV1);
}

TEST_F(ServerUploadTest, ChangedBlockStatesStartTheUploadOver) {
  const xpTestFile file = xpTestFile::make(3 * kBlock, 15);
  const std::string ukeyid = client_->control(kUin, file)["ukeyid"].stringValue();
  ASSERT_EQ(client_->data(kUin, ukeyid, 1, 0, file)["retcode"].intValue(), 0);
  xpTestFile lying = file;
  // With three blocks, states[0] belongs to the first one only; the last state, which goes with
  // the whole file, stays as it was.
  lying.states[0][0] ^= 1;  // same digest, another chain
  xpJson a = client_->control(kUin, lying);
  ASSERT_EQ(a["retcode"].intValue(), 0);
  // Block 0 had been accepted, but against the old states, so that progress has to be dropped.
  EXPECT_EQ(a["uploadeddatalen"].int64Value(), 0);
  // The real block no longer matches the announced state.
  EXPECT_EQ(client_->data(kUin, ukeyid, 1, 0, lying)["retcode"].intValue(),
            xpReferenceServer::kRetBlockMismatch);
}

TEST_F(ServerUploadTest, ReportsAreKeptInOrderAndInTheJsonlFile) {
  httplib::Client http("127.0.0.1", server_->reportPort());
  // The third body is not JSON and contains a line break, which would split it over two lines if
  // it were written out as it came.
  const std::vector<std::string> bodies = {R"({"count": 1, "data": [{"t_action": 2}]})",
                                           R"({"count": 1, "data": [{"t_action": 4}]})",
                                           "not json\nat all"};
  for (const auto& b : bodies) ASSERT_TRUE(http.Post("/lumora?op=all", b, "text/plain"));
  // The reports are waited for, with a limit of 5 seconds, before they are compared.
  ASSERT_TRUE(server_->waitForReports(bodies.size(), std::chrono::seconds(5)));
  EXPECT_EQ(server_->reportBodies(), bodies);
  std::ifstream in(dir_ + "/reports.jsonl");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One line for each report, although the third body has a line break of its own.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], bodies[0]);
  // Text that is not JSON is stored as a JSON string, with its line break escaped, so every line
  // of the file can be parsed alone.
  EXPECT_EQ(lines[2], "\"not json\\nat all\"");
  auto wrongOp = http.Post("/lumora?op=other", "x", "text/plain");
  ASSERT_TRUE(wrongOp);
  // The request with another op gets an answer, but the count stays at three: it is not recorded.
  EXPECT_EQ(server_->reportBodies().size(), 3u);
}

}  // namespace
