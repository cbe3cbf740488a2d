// What a flaky server or a changing file can do to an upload, row by row: every fault the
// reference server can inject, on every packet kind, must end the task with exactly one final
// callback, never more than three attempts per slice, and never a success unless the server
// holds the file byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "common/xpSHA1.h"
#include "support/UploadFixture.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using Command = xpReferenceServer::Command;
using Action = xpReferenceServer::FaultAction;
using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;
constexpr int kRefusal = 7777;

xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }

enum class Fault { Refuse, NotJson, Http500, Close, Stall, ChannelZero, NoChannels, BadBlock };

const char* faultName(Fault f) {
  switch (f) {
    case Fault::Refuse: return "refusal";
    case Fault::NotJson: return "non-JSON body";
    case Fault::Http500: return "HTTP 500";
    case Fault::Close: return "connection closed";
    case Fault::Stall: return "stall past the time limit";
    case Fault::ChannelZero: return "channel id 0";
    case Fault::NoChannels: return "no channels";
    case Fault::BadBlock: return "block check failure";
  }
  return "?";
}

// The final outcome a row expects.
enum class Outcome { Code, Transport, Success };

struct Row {
  Command packet;
  Fault fault;
  Outcome outcome;
  int code;  // for Outcome::Code
};

class FaultMatrixTest : public UploadFixture {
 protected:
  // One channel and no growth, so every refusal of a kind hits the same slice in turn; the
  // add-channel rows open the server up to four channels so that packet is answered.
  xpReferenceServer::Options serverOptions() override {
    xpReferenceServer::Options options = UploadFixture::serverOptions();
    options.maxChannels = maxChannels_;
    options.faults.stallLimit = std::chrono::milliseconds(3000);
    return options;
  }

  void TearDown() override {
    xpRESTfulSDKPrv::sharedInstance()->setUploadTimeLimit(90);
    UploadFixture::TearDown();
  }

  void inject(const Row& row) {
    server_->clearFaults();
    auto rule = [&](Action action) {
      server_->addFault({row.packet, action, 1, 3, kRefusal});
    };
    switch (row.fault) {
      case Fault::Refuse: rule(Action::Refuse); break;
      case Fault::NotJson: rule(Action::NotJson); break;
      case Fault::Http500: rule(Action::Http500); break;
      case Fault::Close: rule(Action::CloseConnection); break;
      case Fault::Stall: rule(Action::Stall); break;
      case Fault::ChannelZero: server_->setGrantChannelZero(true); break;
      case Fault::NoChannels: server_->setGrantNoChannels(true); break;
      case Fault::BadBlock: break;  // the block list itself is wrong (see runRow)
    }
    xpRESTfulSDKPrv::sharedInstance()->setUploadTimeLimit(row.fault == Fault::Stall ? 1 : 90);
  }

  void runRow(const Row& row, uint32_t seed) {
    inject(row);
    const size_t seenBefore = server_->requestLog().size();
    const std::string path = writeRandomFile("matrix" + std::to_string(seed), 3 * kBlock + 77, seed);
    std::vector<std::string> sha = blockStates(path);
    if (row.fault == Fault::BadBlock) sha[1][0] ^= 0x5a;  // the second block's state is off
    const std::string taskID = createUpload(path, sha);
    core()->startTask(taskID);
    const Event event = waitFinal(taskID);
    ASSERT_TRUE(drainTaskQueue());

    EXPECT_EQ(delegate_->finals(taskID).size(), 1u);
    EXPECT_EQ(event.kind, Event::Finish);
    switch (row.outcome) {
      case Outcome::Success: EXPECT_EQ(event.code, 0) << event.message; break;
      case Outcome::Code: EXPECT_EQ(event.code, row.code) << event.message; break;
      case Outcome::Transport:
        EXPECT_GT(event.code, 100000) << event.message;
        EXPECT_LT(event.code, 200000) << event.message;
        EXPECT_FALSE(event.message.empty());
        break;
    }

    const std::string digest = sha.back();
    if (event.code == 0) {
      EXPECT_EQ(server_->storedFileSha1(digest), fileSha1Hex(path));
    } else {
      EXPECT_EQ(server_->storedFilePath(digest), "");
    }
    // A slice is tried at most three times; control retries also cover add-channel failures.
    // The server logs a request when it has answered it, so a stalled one shows up late: wait
    // for the attempts the row expects before counting.
    //
    // Only this row's task counts. A failed task aborts its requests on its own side, but the
    // server may still answer and log one that had reached it: the add-channel packet that
    // went out beside the first data packet of an earlier row, say, logged after this row
    // began (that made two add-channel packets of two tasks look like one task's two). Every
    // packet of this task has a reqid from its first control packet's on, and every packet
    // of an earlier task a smaller one.
    const int64_t firstReqID = firstControlReqID(sha.back());
    ASSERT_GT(firstReqID, 0) << "no control pack line for this file";
    struct Seen {
      int controls = 0, addChannels = 0, mostDataAttempts = 0;
      std::map<int64_t, int> dataPerOffset;
      std::set<std::string> sentTwice;  // reqids the server handled more than once
    };
    auto seenSince = [&] {
      Seen seen;
      std::set<std::string> reqids;
      const auto log = server_->requestLog();
      for (size_t i = seenBefore; i < log.size(); ++i) {
        if (log[i].reqid.empty() || std::atoll(log[i].reqid.c_str()) < firstReqID) continue;
        if (!reqids.insert(log[i].reqid).second) seen.sentTwice.insert(log[i].reqid);
        if (log[i].command == Command::Control) ++seen.controls;
        if (log[i].command == Command::AddChannel) ++seen.addChannels;
        if (log[i].command == Command::Data)
          seen.mostDataAttempts = std::max(seen.mostDataAttempts, ++seen.dataPerOffset[log[i].offset]);
      }
      return seen;
    };
    const bool failed = row.outcome != Outcome::Success;
    // What the server logged in this row, for a failure to show.
    auto journal = [&] {
      std::string text = "first reqid " + std::to_string(firstReqID) + ", final code " +
                         std::to_string(event.code) + "; logged:";
      const auto log = server_->requestLog();
      for (size_t i = seenBefore; i < log.size(); ++i) {
        text += " " + std::to_string(static_cast<int>(log[i].command)) + "/" + log[i].reqid + "/" +
                std::to_string(log[i].retcode);
      }
      return text;
    };
    EXPECT_TRUE(delegate_->waitUntil(
        [&] {
          const Seen seen = seenSince();
          if (row.packet == Command::AddChannel) return seen.addChannels >= 1;
          if (!failed) return true;
          return (row.packet == Command::Control ? seen.controls : seen.mostDataAttempts) >= 3;
        },
        kWait))
        << journal();
    const Seen seen = seenSince();
    EXPECT_GE(seen.controls, 1);
    EXPECT_LE(seen.controls, 3);
    EXPECT_LE(seen.addChannels, 1);
    EXPECT_LE(seen.mostDataAttempts, 3);
    EXPECT_TRUE(seen.sentTwice.empty()) << "a packet reached the server twice, reqid "
                                        << *seen.sentTwice.begin();
  }

  // The reqid of the first control packet the library logged for the file with this digest
  // ("control pack: ... reqID=N sha=<hex> ..."); 0 if there is none.
  int64_t firstControlReqID(const std::string& digest) const {
    const std::string sha = "sha=" + toHex(digest);
    for (const auto& line : delegate_->logs()) {
      if (line.text.rfind("control pack:", 0) != 0 || line.text.find(sha) == std::string::npos)
        continue;
      const size_t at = line.text.find("reqID=");
      if (at != std::string::npos) return std::atoll(line.text.c_str() + at + 6);
    }
    return 0;
  }

  int maxChannels_ = 1;
};

TEST_F(FaultMatrixTest, EveryFaultOnEveryPacketEndsOnceAndHonestly) {
  const Row rows[] = {
      // Control: three bad answers in a row use up the retries.
      {Command::Control, Fault::Refuse, Outcome::Code, kRefusal},
      {Command::Control, Fault::NotJson, Outcome::Code, 10007},  // reads as "no channels"
      {Command::Control, Fault::Http500, Outcome::Code, 10007},
      {Command::Control, Fault::Close, Outcome::Transport, 0},
      {Command::Control, Fault::Stall, Outcome::Code, 100028},
      {Command::Control, Fault::ChannelZero, Outcome::Code, 10008},
      {Command::Control, Fault::NoChannels, Outcome::Code, 10007},
      // Data on a single channel: each attempt of the first block is hit.
      {Command::Data, Fault::Refuse, Outcome::Code, kRefusal},
      {Command::Data, Fault::NotJson, Outcome::Code, 10008},  // no "channel" to go on with
      {Command::Data, Fault::Http500, Outcome::Code, 10008},
      {Command::Data, Fault::Close, Outcome::Transport, 0},
      {Command::Data, Fault::Stall, Outcome::Code, 100028},
      {Command::Data, Fault::BadBlock, Outcome::Code, xpReferenceServer::kRetBlockMismatch},
  };
  uint32_t seed = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.packet == Command::Control ? "control: " : "data: ") +
                 faultName(row.fault));
    runRow(row, seed++);
  }
}

// The add-channel packet is sent once; its failure costs a fresh control packet, not the
// upload, and its empty answers change nothing.
TEST_F(FaultMatrixTest, AddChannelFaultsNeverCostTheUpload) {
  maxChannels_ = 4;
  ASSERT_TRUE(restartServer());
  const Row rows[] = {
      {Command::AddChannel, Fault::Refuse, Outcome::Success, 0},
      {Command::AddChannel, Fault::NotJson, Outcome::Success, 0},
      {Command::AddChannel, Fault::Http500, Outcome::Success, 0},
      {Command::AddChannel, Fault::Close, Outcome::Success, 0},
      {Command::AddChannel, Fault::Stall, Outcome::Success, 0},
      // "No channels" and "channel id 0" hit the control answer too (rows above); an empty
      // add-channel answer is what every single-channel row above already receives.
  };
  uint32_t seed = 2000;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("add-channel: ") + faultName(row.fault));
    runRow(row, seed++);
  }
}

// A host file that changes after it was hashed, or whose reads come back short, must never
// produce a success: the server refuses what does not match the block states, its store keeps
// nothing of it, and the library never sends a block of the wrong length.
class ChangedFileTest : public UploadFixture {
 protected:
  Event uploadChanged(const std::string& name, int64_t size, uint32_t seed,
                      const std::function<void(const std::string&)>& beforeCreate,
                      const std::function<void(const std::string&)>& beforeStart) {
    const std::string path = writeRandomFile(name, size, seed);
    const std::vector<std::string> sha = blockStates(path);
    if (beforeCreate) beforeCreate(path);
    const std::string taskID = createUpload(path, sha);
    if (beforeStart) beforeStart(path);
    const size_t seenBefore = server_->requestLog().size();
    core()->startTask(taskID);
    const Event event = waitFinal(taskID);
    EXPECT_TRUE(drainTaskQueue());
    EXPECT_EQ(delegate_->finals(taskID).size(), 1u);
    EXPECT_EQ(server_->storedFilePath(sha.back()), "");
    const auto log = server_->requestLog();
    for (size_t i = seenBefore; i < log.size(); ++i) {
      if (log[i].command != Command::Data) continue;
      EXPECT_NE(log[i].retcode, xpReferenceServer::kRetBadLength)
          << "a block of the wrong length went out at offset " << log[i].offset;
    }
    return event;
  }
};

void truncateTo(const std::string& path, int64_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

void appendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

void rewriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f << bytes;
}

TEST_F(ChangedFileTest, ChangedFilesNeverSucceed) {
  struct Case {
    const char* name;
    int64_t size;
    std::function<void(const std::string&)> beforeCreate, beforeStart;
    int code = 0;  // the final code the case expects; 0: any failure
  };
  // Set after hashing, before the task opens its file: the host's reads of block 1 on
  // deliver one byte less than asked.
  const auto shortReadsFromBlock1 = [this](const std::string& p) {
    TestFile::Faults faults;
    faults.shortRead = true;
    faults.fromBlock = 1;
    delegate_->setFileFaults(p, faults);
  };
  const Case cases[] = {
      {"truncated after the task was made", 4 * kBlock, nullptr,
       [](const std::string& p) { truncateTo(p, 2 * kBlock + 10); }},
      {"truncated before the task was made", 4 * kBlock,
       [](const std::string& p) { truncateTo(p, 3 * kBlock - 5); }, nullptr},
      {"grown before the task was made", 3 * kBlock + 100,
       [](const std::string& p) { appendBytes(p, "grown!"); }, nullptr},
      {"grown across a block boundary", 2 * kBlock - 3,
       [](const std::string& p) { appendBytes(p, "0123456789"); }, nullptr},
      {"block rewritten after hashing", 4 * kBlock,
       nullptr, [](const std::string& p) { rewriteAt(p, 2 * kBlock + 1000, "tampered"); }},
      {"last block rewritten after hashing", 3 * kBlock + 4000,
       nullptr, [](const std::string& p) { rewriteAt(p, 3 * kBlock + 10, "tampered"); }},
      {"small file rewritten after hashing", 5000,
       nullptr, [](const std::string& p) { rewriteAt(p, 100, "tampered"); }},
      {"reads short from block 1", 4 * kBlock, shortReadsFromBlock1, nullptr, 10006},
  };
  uint32_t seed = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Event event = uploadChanged("changed" + std::to_string(seed), c.size, seed,
                                      c.beforeCreate, c.beforeStart);
    ++seed;
    EXPECT_EQ(event.kind, Event::Finish);
    EXPECT_NE(event.code, 0);
    if (c.code != 0) {
      EXPECT_EQ(event.code, c.code) << event.message;
    }
  }
}

}  // namespace
