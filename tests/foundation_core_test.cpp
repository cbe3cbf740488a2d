// The core: task IDs and counters, the registry, the start and cancel jobs of a task,
// unusable files, the log lines around them, getFileSize, the settings and setIPConfig.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/xpErrorMessages.h"
#include "support/xpFakeViews.h"
#include "support/CoreFixture.h"
#include "xpImpl/xpMeasuredSpeed.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadTask.h"
#include "xpImpl/xpUploadTaskParam.h"

namespace {

// The core is one shared instance, so a setting changed in one test outlives the statement that
// set it; tests that change settings put them back.
xpRESTfulSDKPrv* core() { return xpRESTfulSDKPrv::sharedInstance(); }

// The "seq" value at the end of a task ID.
int64_t seqOf(const std::string& taskID) {
  const std::string marker = "\"seq\": ";
  // Searches from the end because seq is the ID's last member, after the file path.
  const size_t at = taskID.rfind(marker);
  // An ID without the marker gives -1, which fails the comparisons instead of throwing.
  if (at == std::string::npos) return -1;
  // stoll stops at the first character that is not a digit, so a tail of 42} gives 42.
  return std::stoll(taskID.substr(at + marker.size()));
}

// Reads the raw bytes without newline translation. A file that can't be opened also gives an empty
// string, so a test that expects an empty file must check fileExists as well.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests whether the file opens for reading, so one that exists but can't be read counts as absent.
bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

using CoreTest = CoreFixture;

TEST_F(CoreTest, TaskIdIsCompactJsonWithEscapedPath) {
  struct Case {
    const char* name;
    std::string path;
    std::string escaped;  // the fileID member's text between its quotes
  };
  const Case cases[] = {
      {"windows path", "D:\\data\\a.txt", "D:\\\\data\\\\a.txt"},
      {"double quotes", "/tmp/say \"hi\".txt", "/tmp/say \\\"hi\\\".txt"},
      {"named controls", std::string("a\b\f\n\r\tz"), "a\\b\\f\\n\\r\\tz"},
      {"other controls", std::string("x\x01\x1f", 3) + std::string(1, '\0') + "y",
       "x\\u0001\\u001f\\u0000y"},
      {"line and paragraph separators", "p\xe2\x80\xa8q\xe2\x80\xa9r", "p\\u2028q\\u2029r"},
      {"other UTF-8 unchanged", "/数据/файл.txt", "/数据/файл.txt"},
      {"bytes that are not UTF-8", "/tmp/\xff\xfe\x80.bin", "/tmp/\xff\xfe\x80.bin"},
      {"slash and DEL unchanged", "a/b\x7f", "a/b\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = createTask(c.path, fakeShaList(1));
    // The number is taken from the ID itself, so the comparison below pins the exact layout and
    // spacing but not which number was handed out.
    const int64_t seq = seqOf(id);
    EXPECT_EQ(id, "{\"fileID\": \"" + c.escaped + "\", \"seq\": " + std::to_string(seq) + "}");
  }
}

TEST_F(CoreTest, SameFileTwiceGivesConsecutiveSeqAndTwoRegisteredTasks) {
  const std::string path = dir_.writeFile("same.bin", "content");
  // The registry is compared with its count before the two calls, so the test doesn't depend on it
  // starting empty.
  const size_t before = core()->registeredTaskCount();
  const std::string first = createTask(path, fakeShaList(7));
  const std::string second = createTask(path, fakeShaList(7));
  EXPECT_NE(first, second);
  EXPECT_EQ(seqOf(second), seqOf(first) + 1);
  EXPECT_EQ(core()->registeredTaskCount(), before + 2);
}

TEST_F(CoreTest, SeqNeverRepeatsAcrossThreads) {
  constexpr int kThreads = 8, kPerThread = 40;
  // Sized before the threads start and not resized after, so each thread can append to its own
  // inner vector without a lock.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  const std::string path = dir_.filePath("missing-for-seq");
  // These tasks don't go through the fixture's createTask, which would register the key as
  // forbidden, so it is done here by hand.
  TestDelegate::forbidInLogs("threaded-key-51c2e8");
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ids[t].push_back(core()->createXpUploadTask(1, path, "threaded-key-51c2e8", {}, "", "", 0,
                                                    false, "", 0, 0, 0));
      }
    });
  }
  // The ID lists are read only after the join, which also makes the unlocked appends above visible
  // to this thread.
  for (auto& th : threads) th.join();
  std::set<int64_t> seqs;
  for (const auto& list : ids) {
    for (const auto& id : list) {
      seqs.insert(seqOf(id));
      createdTaskIDs_.push_back(id);  // cancelled by TearDown
    }
  }
  // A repeated value would collapse in the set and leave fewer than 8 * 40 = 320 entries. Stopping
  // here on a mismatch also keeps the iterators below from being dereferenced on an empty set.
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kThreads * kPerThread));
  // Nobody else creates tasks meanwhile, so the values are also gap-free.
  EXPECT_EQ(*seqs.rbegin() - *seqs.begin() + 1, kThreads * kPerThread);
}

TEST_F(CoreTest, UnknownTaskIdsAreLoggedAtErrorAndIgnored) {
  const std::string unknown = "{\"fileID\": \"/nowhere\", \"seq\": 999999}";
  core()->startTask(unknown);
  core()->stopTask(unknown);
  core()->deleteXpUploadTask(unknown);
  // Each of the three calls above must log its own line, hence the 3 expected below.
  size_t notFound = 0;
  for (const auto& line : delegate_->logs()) {
    if (line.format != "exception! task not found,taskID=%s") continue;
    ++notFound;
    EXPECT_EQ(line.level, 1);
    EXPECT_EQ(line.levelName, "RSSDKOG_ERROR");
    // The source path is expected in this Windows form even though the test itself runs on Linux.
    EXPECT_EQ(line.sourceFile, "..\\xpImpl\\xpUploadSDK.cpp");
    EXPECT_EQ(line.text, "exception! task not found,taskID=" + unknown);
  }
  EXPECT_EQ(notFound, 3u);
  // Runs whatever the three calls may have queued, so that an event caused by a stray job would be
  // recorded before the check for none.
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_TRUE(delegate_->events().empty());
}

TEST_F(CoreTest, LogLinesCarryFunctionNameAndEachThreadsOwnId) {
  // Written by the other thread and read only after join, so it needs no lock.
  std::string otherThreadId;
  std::thread other([&] {
    // The log carries the kernel's thread ID, not the std::thread one, so the expected value comes
    // from gettid.
    otherThreadId = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    core()->startTask("other-thread");
  });
  other.join();
  core()->startTask("this-thread");
  const std::string myThreadId = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  // Keyed by the full text, which names the task and so tells the two calls apart. A line that was
  // not logged reads back as an empty string and fails the comparison.
  std::map<std::string, std::string> threadOf;
  for (const auto& line : delegate_->logs()) {
    if (line.format != "exception! task not found,taskID=%s") continue;
    EXPECT_EQ(line.function, "xpRESTfulSDKPrv::startTask");
    threadOf[line.text] = line.threadId;
  }
  EXPECT_EQ(threadOf["exception! task not found,taskID=other-thread"], otherThreadId);
  EXPECT_EQ(threadOf["exception! task not found,taskID=this-thread"], myThreadId);
  EXPECT_NE(otherThreadId, myThreadId);
}

TEST_F(CoreTest, CreateLogLineMasksTheUploadKey) {
  const std::string key = "secret-upload-key-0d9b71f4";
  const std::string path = dir_.writeFile("masked.bin", "abc");
  const std::string id = createTask(path, fakeShaList(3), key);  // registers the key as forbidden
  size_t lines = 0;
  for (const auto& line : delegate_->logs()) {
    if (line.format != "createUploadTask uin=%lld url=%s checkKey=%s ftnType=%d taskID=%s") continue;
    // Narrows the match to this task, as other creations would log the same format.
    if (line.text.find(id) == std::string::npos) continue;
    ++lines;
    EXPECT_EQ(line.level, 2);
    // Only the key's length may show: this key has 26 characters, so the line reads ***(len=26).
    // The uin 4242 is the one the fixture's createTask passes.
    EXPECT_EQ(line.text, "createUploadTask uin=4242 url=" + path + " checkKey=***(len=" +
                             std::to_string(key.size()) + ") ftnType=0 taskID=" + id);
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(CoreTest, SecondStartLogsErrorStatus) {
  const std::string path = dir_.writeFile("twice.bin", "some bytes");
  const std::string id = createTask(path, fakeShaList(10));
  {
    TaskQueueHold hold;  // both start jobs run before anything the first one causes
    core()->startTask(id);
    core()->startTask(id);
  }
  // Waits for the format with any status, then the next check pins the value: the second start job
  // must find the task in status 1, where the first one left it.
  ASSERT_TRUE(delegate_->waitForLogFormat("error status=%d", kWait));
  EXPECT_EQ(delegate_->countLogText("error status=1"), 1u);
}

TEST_F(CoreTest, CancelBeforeStartGivesExactlyOneStopAndRemovesTheTask) {
  const std::string path = dir_.writeFile("cancel.bin", "0123456789");
  const std::string id = createTask(path, fakeShaList(10));
  {
    TaskQueueHold hold;  // both cancel jobs are queued while the task is still registered
    core()->stopTask(id);
    core()->stopTask(id);  // the second cancel job finds the task gone
  }
  // The hold ends with the scope above; only then can the cancel jobs run and the stop be
  // reported.
  const auto final = delegate_->waitForFinal(id, kWait);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->kind, TestDelegate::TaskEvent::Stop);
  // The first stop may be seen before the second cancel job has run, so the queue is drained
  // before counting.
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(delegate_->finals(id).size(), 1u);

  core()->startTask(id);
  // Counted with no wait in between: the failed lookup has to be logged on the calling thread,
  // before startTask returns.
  EXPECT_EQ(delegate_->countLogText("exception! task not found,taskID=" + id), 1u);
  ASSERT_TRUE(drainTaskQueue());
  EXPECT_EQ(delegate_->finals(id).size(), 1u);
  // The task is gone, and with it the host's file object.
  EXPECT_EQ(delegate_->filesCreated(), delegate_->filesDestroyed());
}

TEST_F(CoreTest, CancelQueuedBehindASuccessfulFinishAddsNoStop) {
  // Something still holds the task (fini's cancel loop, a read in progress), so the cancel job
  // finds it alive after the success was told.
  const std::string path = dir_.writeFile("done.bin", "0123456789");
  xpUploadTaskParam param;
  param.uin = 7;
  param.url = path;
  param.checkKey = "key";
  param.sha = fakeShaList(10);
  param.serverIP = "127.0.0.1";
  param.taskID = "held-task";
  param.sequence = 1;
  // Built directly instead of through createXpUploadTask; this shared_ptr plays the outside holder
  // that keeps the task alive until the cancel job runs.
  auto task = std::make_shared<xpUploadTask>(param, xpRESTfulSDKPrv::sharedInstance()->views());
  {
    TaskQueueHold hold;  // the finish and the cancel job run back to back
    // Queued ahead of the cancel, so the success is told first. In the other order the stop would
    // be the final event and the test would check something else.
    xpUploadTask::notifyTaskFinish(*xpRESTfulSDKPrv::sharedInstance()->views().runtime, task, 0, 0,
                                   std::string(), std::string(), std::string());
    task->cancelUpload();
  }
  ASSERT_TRUE(drainTaskQueue());
  const auto finals = delegate_->finals("held-task");
  // Must stop the test on a mismatch, since the lines below index the first element.
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].kind, TestDelegate::TaskEvent::Finish);
  EXPECT_EQ(finals[0].code, 0);
}

TEST_F(CoreTest, UnusableFileEndsWith10006AtStart) {
  struct Case {
    const char* name;
    std::string path;
    TestFile::Faults faults;
    std::vector<std::string> sha;
    std::string openLog;  // expected "open file failed! %d" text, empty for none
  };
  // Used with an empty sha list, so that the missing list is the only thing wrong in that case.
  const std::string good = dir_.writeFile("good.bin", "payload");
  const std::string empty = dir_.writeFile("empty.bin", "");
  TestFile::Faults noObject;
  noObject.noFileObject = true;
  TestFile::Faults openFails;
  openFails.openError = 5;
  // The causes differ only in the log: -789 without a file object, the host's own code when open
  // fails, and 2 (ENOENT) for a missing file. The host is told 10006 in all five cases. The last
  // two open without trouble, so no open failure is expected for them.
  const Case cases[] = {
      {"no file object", dir_.writeFile("noobject.bin", "x"), noObject, fakeShaList(1),
       "open file failed! -789"},
      {"open fails with a code", dir_.writeFile("openfails.bin", "x"), openFails, fakeShaList(1),
       "open file failed! 5"},
      {"file does not exist", dir_.filePath("absent.bin"), {}, fakeShaList(1),
       "open file failed! 2"},
      {"size 0", empty, {}, fakeShaList(0), ""},
      {"empty sha list", good, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = initCore();
    // Has to come before createTask, because constructing a task already looks at the file: its
    // size is in the log line that ConstructionLogsTheLastShaAsHex checks.
    delegate_->setFileFaults(c.path, c.faults);
    const std::string id = createTask(c.path, c.sha);
    core()->startTask(id);
    const auto final = delegate_->waitForFinal(id, kWait);
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->kind, TestDelegate::TaskEvent::Finish);
    EXPECT_EQ(final->code, 10006);
    EXPECT_EQ(final->message, kOpenFileFailedMessage);
    // The final callback can be seen while the task is still registered. Waiting for its removal
    // lets a second final show up and lets the file object be destroyed before the counts are
    // compared.
    ASSERT_TRUE(waitForEmptyRegistry());
    EXPECT_EQ(delegate_->finals(id).size(), 1u);
    if (!c.openLog.empty()) {
      EXPECT_EQ(delegate_->countLogText(c.openLog), 1u);
    }
    // A missing sha list must not be reported as a file size problem.
    if (c.sha.empty()) {
      EXPECT_EQ(delegate_->countLogFormat("check filesize failed!"), 0u);
    }
    EXPECT_EQ(delegate_->filesCreated(), delegate_->filesDestroyed());
  }
}

TEST_F(CoreTest, ConstructionLogsTheLastShaAsHex) {
  const std::string path = dir_.writeFile("hex.bin", "abc");
  // The explicit length keeps the NUL in the middle; without it the digest would end after two
  // bytes. The values also check that 01 and 00 keep their leading zeros.
  const std::string digest("\x01\xab\x00\xff\x10", 5);
  createTask(path, {digest});
  EXPECT_GE(delegate_->countLogText("lastSHA=01ab00ff10 fileSize=3"), 1u);
}

TEST_F(CoreTest, HostMayCallBackIntoTheLibraryFromFinalCallbacks) {
  // Unusable files finish at start, so every callback here comes straight from queue 0.
  const std::string a = dir_.filePath("chain-a"), b = dir_.filePath("chain-b");
  const std::string c = dir_.writeFile("chain-c", "c-bytes");
  const std::string idA = createTask(a, fakeShaList(1));
  const std::string idB = createTask(b, fakeShaList(1));
  const std::string idC = createTask(c, fakeShaList(7));
  // Atomic because the hook runs on the task queue while the test thread reads the count.
  std::atomic<int> hookCalls{0};
  // The chain: A's finish starts B and stops C, B's finish does nothing more, and C's stop tries
  // to start C again. The hook captures locals by reference, so the test waits for both later
  // finals and an empty registry before it ends.
  delegate_->setOnFinal([&](const TestDelegate::TaskEvent& e) {
    ++hookCalls;
    if (e.taskID == idA) {
      core()->startTask(idB);      // the next file from inside onTaskFinish
      core()->stopTask(idC);
    } else if (e.taskID == idC) {  // from inside onTaskStop
      core()->startTask(idC);      // already removed: only logged
      core()->getFileSize(c);
    }
  });
  core()->startTask(idA);
  ASSERT_TRUE(delegate_->waitForFinal(idB, kWait).has_value());
  ASSERT_TRUE(delegate_->waitForFinal(idC, kWait).has_value());
  ASSERT_TRUE(waitForEmptyRegistry());
  EXPECT_EQ(delegate_->finals(idA).size(), 1u);
  EXPECT_EQ(delegate_->finals(idB).size(), 1u);
  EXPECT_EQ(delegate_->finals(idC).size(), 1u);
  EXPECT_EQ(delegate_->finals(idC)[0].kind, TestDelegate::TaskEvent::Stop);
  // One call each for A, B and C; a fourth would mean that the late start of C produced another
  // final.
  EXPECT_EQ(hookCalls.load(), 3);
}

TEST_F(CoreTest, GetFileSizeThroughTheHostsFileObject) {
  const std::string sized = dir_.writeFileOfSize("sized.bin", 1234567);
  const std::string empty = dir_.writeFile("empty.bin", "");
  const std::string noObject = dir_.writeFile("noobject.bin", "x");
  TestFile::Faults faults;
  faults.noFileObject = true;
  delegate_->setFileFaults(noObject, faults);

  EXPECT_EQ(core()->getFileSize(sized), 1234567);
  EXPECT_EQ(core()->getFileSize(empty), 0);
  // A missing file gives 0, just like an empty one; only the log line tells them apart.
  EXPECT_EQ(core()->getFileSize(dir_.filePath("absent")), 0);
  EXPECT_EQ(delegate_->countLogText("call openFile failed!! fileID=" + dir_.filePath("absent")), 1u);
  EXPECT_EQ(core()->getFileSize(noObject), 0);
  EXPECT_EQ(delegate_->countLogText("createFile failed! fileID=" + noObject), 1u);
  // Four paths were asked for, but noObject never got a file object. The absent file did, and it
  // must be destroyed although its open failed.
  EXPECT_EQ(delegate_->filesCreated(), 3);
  EXPECT_EQ(delegate_->filesDestroyed(), 3);
}

// The core's speed record, on a clock the test moves.
TEST(MeasuredSpeed, TestIsDueAfterMoreThan300SecondsWithoutCheck) {
  auto clock = std::make_shared<xpFakeClock>(4000000000000);
  xpMeasuredSpeed speed(clock);
  EXPECT_TRUE(speed.isSpeedTestDue());  // the first check after construction
  clock->advanceMs(60000);
  EXPECT_FALSE(speed.isSpeedTestDue());
  // Each check restarts the interval, even one that answers no. This moment is 360 s after the
  // first check but only 300 s after the second, and the limit must be exceeded, not just reached.
  clock->advanceMs(300000);  // 300 s after the previous check: not yet
  EXPECT_FALSE(speed.isSpeedTestDue());
  // 301 s since the last check, the first step that passes the limit.
  clock->advanceMs(301000);
  EXPECT_TRUE(speed.isSpeedTestDue());
  EXPECT_EQ(speed.getTestSpeed(), 0);  // nothing measured yet
  speed.setTestSpeed(524288);
  EXPECT_EQ(speed.getTestSpeed(), 524288);
}

TEST_F(CoreTest, SettingsAreStoredAndReadBack) {
  // These are the values given to init by the fixture, so they must be changed together with it.
  EXPECT_EQ(core()->getAppID(), 1234u);
  EXPECT_EQ(core()->getTerminal(), "test-terminal");
  EXPECT_EQ(core()->getPlatformName(), "linux-test");
  EXPECT_EQ(core()->getAppVersion(), "1.0.0");
  EXPECT_EQ(core()->getQua(), "test-qua");
  EXPECT_EQ(core()->getDelegate(), delegate_);

  core()->setHTTPProxy("127.0.0.1", 8888, "proxy-user", "proxy-pass-93ad");
  EXPECT_EQ(core()->getProxyHost(), "127.0.0.1");
  EXPECT_EQ(core()->getProxyPort(), 8888u);
  EXPECT_EQ(core()->getProxyUser(), "proxy-user");
  EXPECT_EQ(core()->getProxyPassword(), "proxy-pass-93ad");
  core()->setHTTPProxy("", 0, "", "");
  EXPECT_EQ(core()->getProxyHost(), "");

  core()->setNetType(RESTful::NET_WIFI);
  EXPECT_EQ(core()->getNetType(), 1u);
  core()->setEngLang(true);
  EXPECT_TRUE(core()->isEngLang());
  core()->setEngLang(false);
  EXPECT_FALSE(core()->isEngLang());
  core()->setTestUploadEnv(true);
  EXPECT_TRUE(core()->isTestUploadEnv());
  core()->setTestUploadEnv(false);
  EXPECT_FALSE(core()->isTestUploadEnv());

  // An empty host selects the built-in default instead of being stored as empty, unlike the proxy
  // host above.
  core()->setUploadHost("");  // the fixture's local hosts off: an empty host is the default
  core()->setReportHost("");
  EXPECT_EQ(core()->getUploadHost(), kDefaultUploadHost);
  EXPECT_EQ(core()->getReportHost(), kDefaultReportHost);
  EXPECT_EQ(core()->getCAFile(), "");
  core()->setUploadHost("127.0.0.1:8443");
  core()->setReportHost("127.0.0.1:9443");
  core()->setCAFile(dir_.filePath("ca.pem"));
  EXPECT_EQ(core()->getUploadHost(), "127.0.0.1:8443");
  EXPECT_EQ(core()->getReportHost(), "127.0.0.1:9443");
  EXPECT_EQ(core()->getCAFile(), dir_.filePath("ca.pem"));
  core()->setUploadHost("");
  core()->setReportHost("");
  core()->setCAFile("");
  EXPECT_EQ(core()->getUploadHost(), kDefaultUploadHost);
}

TEST_F(CoreTest, SettingsChangeWhileOtherThreadsReadThem) {
  // The readers loop until this is set, so it must be set before they are joined.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string host = core()->getProxyHost();
        // A reader may see the initial empty host or either of the two written ones, but no
        // mixture of them.
        EXPECT_TRUE(host.empty() || host == "proxy-a.local" || host == "proxy-b.example.internal");
        (void)core()->getDelegate();
        (void)core()->getUploadHost();
        (void)core()->isEngLang();
      }
    });
  }
  // Even rounds write one set of values and odd rounds the other. The upload hosts differ widely
  // in length, so the string's storage is likely to be replaced while readers copy it.
  for (int i = 0; i < 2000; ++i) {
    core()->setHTTPProxy(i % 2 ? "proxy-a.local" : "proxy-b.example.internal", 3128, "", "");
    core()->setUploadHost(i % 2 ? "a:1" : "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb:2");
    core()->setEngLang(i % 2);
  }
  stop = true;
  for (auto& t : readers) t.join();
  // Puts the shared instance back once no reader is left; the last round, 1999, leaves the odd
  // values in place.
  core()->setHTTPProxy("", 0, "", "");
  core()->setUploadHost("");
  core()->setEngLang(false);
}

TEST_F(CoreTest, SetIPConfigWritesTheLastTextVerbatim) {
  // The argument is the directory for the configuration file; the file name is fixed.
  delegate_ = initCore(dir_.path());
  const std::string file = dir_.filePath("uploadSDK.conf");
  core()->setIPConfig("first\nconfig", "ignored");
  EXPECT_EQ(readWholeFile(file), "first\nconfig");
  // Shorter than the first text, 6 bytes against 12, so a write that did not truncate would leave
  // a visible tail.
  core()->setIPConfig("second", "");
  EXPECT_EQ(readWholeFile(file), "second");
  core()->setIPConfig("", "");
  // Empty text must still leave a file behind, which the content check alone can't show.
  EXPECT_TRUE(fileExists(file));
  EXPECT_EQ(readWholeFile(file), "");

  // A trailing separator doubles it, which names the same file.
  delegate_ = initCore(dir_.path() + "/");
  core()->setIPConfig("third", "");
  EXPECT_EQ(readWholeFile(file), "third");
  EXPECT_EQ(delegate_->countLogFormat("exception!! no file path"), 0u);
}

TEST_F(CoreTest, SetIPConfigWithoutConfigPathLogsAndWritesNothing) {
  const std::string cwdFile = "uploadSDK.conf";
  // The two places a write could land if the empty path were used anyway: the bare name in the
  // working directory, or the name joined to an empty directory. A file already there would prove
  // nothing, so the checks at the end are then skipped.
  const bool existedBefore = fileExists(cwdFile) || fileExists("/uploadSDK.conf");
  core()->setIPConfig("text", "");
  ASSERT_EQ(delegate_->countLogFormat("exception!! no file path"), 1u);
  for (const auto& line : delegate_->logs()) {
    if (line.format == "exception!! no file path") {
      EXPECT_EQ(line.level, 1);
    }
  }
  if (!existedBefore) {
    EXPECT_FALSE(fileExists(cwdFile));
    EXPECT_FALSE(fileExists("/uploadSDK.conf"));
  }
}

TEST_F(CoreTest, SetIPConfigIntoMissingDirectoryIsSilent) {
  // A path is set but its directories don't exist, so the write fails. That must neither throw nor
  // be logged as a missing path.
  delegate_ = initCore(dir_.filePath("no/such/dir"));
  EXPECT_NO_THROW(core()->setIPConfig("text", ""));
  EXPECT_EQ(delegate_->countLogFormat("exception!! no file path"), 0u);
}

}  // namespace
