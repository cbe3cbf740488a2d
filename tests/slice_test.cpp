// The packets without a network: query lists, JSON documents, form fields, and what each
// answer handler reports, checked by calling the handlers with answer bodies directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <thread>

#include "common/xpErrorMessages.h"
#include "common/xpJson.h"
#include "support/TestDelegate.h"
#include "support/xpFakeViews.h"
#include "support/xpTaskRecordOf.h"
#include "support/xpTestRuntime.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpImpl/xpUploadSliceAddChnl.h"
#include "xpImpl/xpUploadSliceControl.h"
#include "xpImpl/xpUploadSliceData.h"
#include "xpImpl/xpUploadSliceTest.h"

namespace {

// Checks the upload packets without opening a connection. The request cases build slices from
// parameter structs plus the shared core's views, then compare query lists, JSON text, form fields
// and prepared requests with expected values. The answer and progress cases call the static
// handlers directly and compare the lines that RecordingNotifier collected, so a missing, extra or
// reordered notification fails. The core is one object for the whole process: language, host,
// proxy, test environment and stored speed set by one case stay in force for the next unless put
// back.
xpCoreViews coreViews() { return xpRESTfulSDKPrv::sharedInstance()->views(); }

// Writes every notification as one line of text, so a case can compare the whole sequence.
class RecordingNotifier : public xpSliceNotifier {
 public:
  std::vector<std::string> calls;

  void notifyTaskFinish(int64_t key, int32_t code, const std::string& message,
                        const std::string& detail, const std::string& serverAddress) override {
    calls.push_back("finish " + std::to_string(key) + " " + std::to_string(code) + " [" +
                    message + "] [" + detail + "] [" + serverAddress + "]");
  }
  void notifyTaskProgress(int64_t offset, int64_t sent, int64_t size) override {
    calls.push_back("bytes " + std::to_string(offset) + " " + std::to_string(sent) + " " +
                    std::to_string(size));
  }
  void notifyTaskProgress(int64_t offset) override {
    calls.push_back("stored " + std::to_string(offset));
  }
  void notifyTaskSliceEnqueue(int64_t uploadedLength, const std::string& ukeyid,
                              const xpChannelList& channels, uint32_t channelCount,
                              uint32_t speedLimit, const std::string& ex,
                              uint32_t flowState) override {
    std::string text = "channels " + std::to_string(uploadedLength) + " " + ukeyid + " [";
    for (const auto& c : channels) {
      text += std::to_string(c.first) + "@" + std::to_string(c.second) + " ";
    }
    text += "] " + std::to_string(channelCount) + " " + std::to_string(speedLimit) + " " + ex +
            " " + std::to_string(flowState);
    calls.push_back(text);
  }
  void notifyTaskSliceEnqueue(int64_t channelID, int64_t offset, const std::string& ex,
                              uint32_t flowState) override {
    calls.push_back("next " + std::to_string(channelID) + " " + std::to_string(offset) + " " +
                    ex + " " + std::to_string(flowState));
  }
  void notifyTaskChannelWaiting(int64_t offset) override {
    calls.push_back("waiting " + std::to_string(offset));
  }
  bool taskEndedWell() const override { return endedWell; }

  bool endedWell = false;
};

// Joins the fields unescaped and ends each with "&", so the comparison sees raw values, digest
// bytes included, in their exact order.
std::string queryText(const FormFields& fields) {
  std::string text;
  for (const auto& field : fields) text += field.first + "=" + field.second + "&";
  return text;
}

// Drops the values, for forms where only the presence and order of the fields matter.
std::vector<std::string> names(const FormFields& fields) {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field.first);
  return out;
}

xpDataSliceParam dataParam() {
  xpUploadTaskParam task;
  task.uin = 10001;
  task.sequence = 7;
  task.serverIP = "192.0.2.1";
  xpDataSliceParam p;
  p.task = taskRecordOf(std::move(task));
  p.offset = 524288;
  p.size = 475712;
  p.channelID = 2;
  p.ukeyid = "uk";
  p.ex = "e";
  return p;
}

xpControlSliceParam controlParam(int64_t fileSize) {
  xpUploadTaskParam task;
  task.uin = 10001;
  task.sha = {std::string(20, '\x01'), std::string(20, '\xfe')};
  task.checkKey = "secret-key";
  task.serverIP = "192.0.2.1";
  task.ex = "hostex";
  xpControlSliceParam p;
  p.task = taskRecordOf(std::move(task));
  p.fileSize = fileSize;
  p.blocks = xpJson(xpJson::array{xpJson::object{{"offset", 0}, {"sha", "a"}, {"size", 524288}}}).dump();
  return p;
}

// The process's first slice gets 1, but other tests may have made slices already (shuffled
// order), so this checks the counter's steps: one per slice, none shared between threads.
TEST(SliceIdentity, EachSliceTakesTheNextIdAndIdsNeverRepeat) {
  const xpUploadSliceTest first(xpTestSliceParam{}, coreViews());
  const xpUploadSliceTest second(xpTestSliceParam{}, coreViews());
  EXPECT_NE(first.reqID, 0u);
  EXPECT_EQ(second.reqID, first.reqID + 1);

  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  // Sized before the threads start, so each thread appends to its own inner vector and needs no
  // lock.
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&seen, t]() {
      for (int i = 0; i < kPerThread; ++i) {
        xpUploadSliceData slice(dataParam(), coreViews());
        seen[t].push_back(slice.reqID);
      }
    });
  }
  // The lists may be read only after the joins.
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& ids : seen) all.insert(ids.begin(), ids.end());
  // The set drops duplicates, so 8 * 500 = 4000 entries means that no two slices shared an id.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  // The set is ordered, so checking its smallest id covers the rest: none falls back to or below
  // an id given out earlier.
  EXPECT_GT(*all.begin(), second.reqID);
}

TEST(SliceHelpers, ServerIPToIntString) {
  // The platform parser's forms: octal and hexadecimal parts, and the short forms whose last
  // part fills the remaining bytes.
  const struct {
    const char* address;
    const char* text;
  } cases[] = {
      {"192.0.2.1", "16908480"},     {"1.0.0.0", "1"},             {"0.0.0.1", "16777216"},
      {"10.1.2.3", "50462986"},      {"", "4294967295"},           {"not an ip", "4294967295"},
      {"1.2.3.4.5", "4294967295"},   {"300.1.1.1", "4294967295"},  {"1..3.4", "4294967295"},
      {"255.255.255.255", "4294967295"}, {"0.0.0.0", "0"},
      {"010.0.0.1", "16777224"},     {"127.1", "16777343"},        {"0x7f.0.0.1", "16777343"},
      {"1.2.3", "50332161"},         {"08.0.0.1", "4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(xpUploadSliceBase::serverIPToIntString(c.address), c.text);
  }
}

TEST(SliceHelpers, FileBytesOfABody) {
  // The envelope is what total exceeds fileBytes by, and it counts as sent first: 524700 - 524288
  // = 412, so 413 sent bytes mean 1 file byte. Fewer sent bytes than the envelope give 0, not a
  // negative number. A total of 0 or -1 leaves no envelope to subtract, and the sent count comes
  // back as it is.
  const struct {
    int64_t sent, total, fileBytes, expected;
  } cases[] = {
      {412, 524700, 524288, 0},           {524700, 524700, 524288, 524288},
      {413, 524700, 524288, 1},           {100, 0, 524288, 100},
      {100, -1, 524288, 100},             {0, 524700, 524288, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sent) + "/" + std::to_string(c.total));
    EXPECT_EQ(xpUploadSliceBase::fileBytesSent(c.sent, c.total, c.fileBytes), c.expected);
  }
}

TEST(SliceRequests, QueryListsInOrder) {
  xpRESTfulSDKPrv::sharedInstance()->init("", "term", "linux", "1.0", "QUA/1", false, 77,
                                          nullptr);
  xpDataSliceParam data = dataParam();
  xpUploadSliceData dataSlice(data, coreViews());
  data.task = editedRecord(data.task, [](xpUploadTaskParam& r) { r.ftnType = true; });
  xpUploadSliceData ftnDataSlice(data, coreViews());
  xpControlSliceParam control = controlParam(1000);
  xpUploadSliceControl controlSlice(control, coreViews());
  control.task = editedRecord(control.task, [](xpUploadTaskParam& r) { r.ftnType = true; });
  xpUploadSliceControl ftnControlSlice(control, coreViews());
  xpUploadSliceAddChnl addSlice(xpAddChnlSliceParam{taskRecordOf(10001, "192.0.2.1"), "uk", ""}, coreViews());
  xpUploadSliceTest testSlice(xpTestSliceParam{taskRecordOf(10001)}, coreViews());
  const std::string lastSha(20, '\xfe');

  const struct {
    const char* name;
    FormFields query;
    std::string expected;
  } cases[] = {
      {"data", dataSlice.buildQuery(),
       "cmd=247161&uin=10001&appid=77&nettype=1&qua=QUA/1&reqid=" +
           std::to_string(dataSlice.reqID) + "&flag=1&"},
      {"data ftn", ftnDataSlice.buildQuery(),
       "cmd=247161&uin=10001&appid=77&nettype=1&qua=QUA/1&reqid=" +
           std::to_string(ftnDataSlice.reqID) + "&flag=0&"},
      {"control", controlSlice.buildQuery(),
       "cmd=247160&uin=10001&appid=77&filesha=" + lastSha +
           "&filesize=1000&nettype=1&qua=QUA/1&reqid=" + std::to_string(controlSlice.reqID) +
           "&flag=1&"},
      {"control ftn", ftnControlSlice.buildQuery(),
       "cmd=247160&uin=10001&appid=77&filesha=" + lastSha +
           "&filesize=1000&nettype=1&qua=QUA/1&reqid=" + std::to_string(ftnControlSlice.reqID) +
           "&flag=0&"},
      {"add channel", addSlice.buildQuery(),
       "cmd=247162&uin=10001&appid=77&nettype=1&qua=QUA/1&reqid=" +
           std::to_string(addSlice.reqID) + "&flag=0&"},
      {"speed test", testSlice.buildQuery(),
       "method=uploadspeed&uin=10001&nettype=1&qua=QUA/1&reqid=" +
           std::to_string(testSlice.reqID) + "&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(queryText(c.query), c.expected);
  }
}

TEST(SliceRequests, JsonDocuments) {
  xpUploadSliceData data(dataParam(), coreViews());
  EXPECT_EQ(data.buildJson(),
            R"({"channel": {"id": 2, "offset": 524288}, "ex": "e", "ftntoken": "16908480", )"
            R"("ukeyid": "uk"})");

  xpUploadSliceAddChnl add(xpAddChnlSliceParam{taskRecordOf(1, "192.0.2.1"), "uk", ""}, coreViews());
  EXPECT_EQ(add.buildJson(), R"({"channelcount": 4, "ftntoken": "16908480", "ukeyid": "uk"})");

  xpUploadSliceControl control(controlParam(1000), coreViews());
  EXPECT_EQ(control.buildJson(),
            R"({"addchannel": 1, "blocks": [{"offset": 0, "sha": "a", "size": 524288}], )"
            R"("channelcount": 4, "ex": "hostex", "ftntoken": "16908480", )"
            R"("uploadkey": "secret-key"})");

  // The control document is spliced from text; it must equal what the JSON writer makes of
  // the same values, awkward characters and raw digest bytes included.
  xpControlSliceParam awkward = controlParam(1000);
  awkward.task = editedRecord(awkward.task, [](xpUploadTaskParam& r) {
    r.ex = "quote\" back\\ nl\n ctl\x01 hi\xe4\xb8\xad";
    r.checkKey = "k\"ey\t";
  });
  awkward.blocks = xpJson(xpJson::array{
      xpJson::object{{"offset", 0}, {"sha", std::string("\x00\x1f\"\\\xff\x80", 6)}, {"size", 524288}},
      xpJson::object{{"offset", 524288}, {"sha", std::string(20, '\x7f')}, {"size", 1}}}).dump();
  xpUploadSliceControl awkwardSlice(awkward, coreViews());
  const xpJson expected(xpJson::object{{"addchannel", 1},
                                       {"blocks", xpJson::parse(awkward.blocks, nullptr)},
                                       {"channelcount", 4},
                                       {"ex", awkward.task->ex},
                                       {"ftntoken", "16908480"},
                                       {"uploadkey", awkward.task->checkKey}});
  EXPECT_EQ(awkwardSlice.buildJson(), expected.dump());
}

TEST(SliceRequests, EnvelopeAndForms) {
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  core->setUploadHost("127.0.0.1:4443");
  core->setHTTPProxy("proxy.local", 3128, "user", "pw");
  auto notifier = std::make_shared<RecordingNotifier>();

  xpUploadSliceAddChnl add(xpAddChnlSliceParam{taskRecordOf(1, "192.0.2.1"), "uk", ""}, coreViews());
  xpSliceRequest request;
  ASSERT_EQ(add.prepare(request, notifier), xpUploadSliceBase::kPrepared);
  EXPECT_EQ(request.url, "https://127.0.0.1:4443/ftnup_v1/lumora");
  EXPECT_EQ(request.headers.at("Expect"), " ");
  EXPECT_EQ(request.headers.at("Content-Type"), "multipart/form-data");
  EXPECT_EQ(request.settings.proxy.host, "proxy.local");
  EXPECT_EQ(request.settings.proxy.port, 3128u);
  EXPECT_EQ(request.settings.proxy.user, "user");
  EXPECT_EQ(request.settings.proxy.password, "pw");
  EXPECT_EQ(names(request.form), std::vector<std::string>{"jsonaddchannel"});
  EXPECT_EQ(request.query, mcpw::buildQueryString(add.buildQuery()));

  // The settings are read when the request is built, not when the slice was made.
  core->setTestUploadEnv(true);
  core->setHTTPProxy("", 0, "", "");
  xpSliceRequest later;
  ASSERT_EQ(add.prepare(later, notifier), xpUploadSliceBase::kPrepared);
  EXPECT_EQ(later.url, "https://127.0.0.1:4443/ftnup_test/lumora");
  EXPECT_EQ(later.settings.proxy.host, "");
  EXPECT_EQ(add.getHost(), "127.0.0.1:4443");
  core->setTestUploadEnv(false);

  // A control packet for a file of a whole slice or more carries no file bytes.
  xpUploadSliceControl big(controlParam(524288), coreViews());
  xpSliceRequest controlRequest;
  ASSERT_EQ(big.prepare(controlRequest, notifier), xpUploadSliceBase::kPrepared);
  EXPECT_EQ(names(controlRequest.form), std::vector<std::string>{"jsoncreate"});

  xpUploadSliceTest test(xpTestSliceParam{taskRecordOf(1)}, coreViews());
  xpSliceRequest testRequest;
  test.prepare(testRequest);
  ASSERT_EQ(names(testRequest.form), std::vector<std::string>{"data"});
  EXPECT_EQ(testRequest.form[0].second, std::string(524288, '0'));
  EXPECT_TRUE(notifier->calls.empty());
}

// A request is built while the host may be replacing the proxy: it must carry one whole proxy,
// never the host of one with the port or the credentials of the other.
TEST(SliceRequests, AProxyReplacedWhileRequestsAreBuiltArrivesWhole) {
  struct Proxy {
    const char* host;
    uint32_t port;
    const char* user;
    const char* password;
  };
  const Proxy proxies[] = {{"proxy-a.local", 3128, "user-a", "secret-a-61f0"},
                           {"proxy-b.example.internal", 8080, "user-b", "secret-b-2c97"}};
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  core->setHTTPProxy(proxies[0].host, proxies[0].port, proxies[0].user, proxies[0].password);
  auto notifier = std::make_shared<RecordingNotifier>();
  xpUploadSliceAddChnl add(xpAddChnlSliceParam{taskRecordOf(1, "192.0.2.1"), "uk", ""}, coreViews());

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, built{0};
  std::thread builder([&] {
    while (!done.load()) {
      xpSliceRequest request;
      if (add.prepare(request, notifier) != xpUploadSliceBase::kPrepared) continue;
      ++built;
      const auto& got = request.settings.proxy;
      const bool whole = std::any_of(std::begin(proxies), std::end(proxies), [&](const Proxy& p) {
        return got.host == p.host && got.port == p.port && got.user == p.user &&
               got.password == p.password;
      });
      if (!whole) ++mixed;
    }
  });
  // Until the builder has built enough requests under the changes (it may start late on a
  // loaded machine), bounded by a number of changes it always reaches.
  for (int i = 1; i <= 20000 || (built.load() < 2000 && i <= 5000000); ++i) {
    const Proxy& p = proxies[i % 2];
    core->setHTTPProxy(p.host, p.port, p.user, p.password);
  }
  done = true;
  builder.join();
  core->setHTTPProxy("", 0, "", "");
  EXPECT_GT(built.load(), 0);
  EXPECT_EQ(mixed.load(), 0) << "of " << built.load() << " requests";
}

// Settings the host changes in one call reach every request together: with the proxy, the CA
// file and the time limit swapped as one value while requests are built, each request carries
// all three of one value, never one value's CA file with the other's time limit.
TEST(SliceRequests, UploadSettingsChangedTogetherArriveTogether) {
  const auto value = [](const ProxyInfo& proxy, const char* caFile, uint32_t timeLimitSeconds) {
    RequestSettings settings;
    settings.proxy = proxy;
    settings.caFile = caFile;
    settings.timeLimitSeconds = timeLimitSeconds;
    return settings;
  };
  const RequestSettings values[] = {
      value({"proxy-a.local", 3128, "user-a", "secret-a-61f0"}, "/etc/xp-a/ca-5d1e.pem", 37),
      value({"proxy-b.example.internal", 8080, "user-b", "secret-b-2c97"}, "/srv/b/trust-93c0.pem",
            53),
  };
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  const RequestSettings before = core->snapshot()->upload;
  core->changeSettings([&](xpSettings& s) { s.upload = values[0]; });
  auto notifier = std::make_shared<RecordingNotifier>();
  xpUploadSliceAddChnl add(xpAddChnlSliceParam{taskRecordOf(1, "192.0.2.1"), "uk", ""}, coreViews());
  xpUploadSliceTest speedTest(xpTestSliceParam{taskRecordOf(1)}, coreViews());

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, built{0};
  std::thread builder([&] {
    for (int i = 0; !done.load(); ++i) {
      xpSliceRequest request;
      if (i % 2 == 0) {
        if (add.prepare(request, notifier) != xpUploadSliceBase::kPrepared) continue;
      } else {
        speedTest.prepare(request);
      }
      ++built;
      const RequestSettings& got = request.settings;
      const bool whole = std::any_of(std::begin(values), std::end(values),
                                     [&](const RequestSettings& v) {
        return got.caFile == v.caFile && got.timeLimitSeconds == v.timeLimitSeconds &&
               got.proxy.host == v.proxy.host && got.proxy.port == v.proxy.port &&
               got.proxy.user == v.proxy.user && got.proxy.password == v.proxy.password;
      });
      if (!whole) ++mixed;
    }
  });
  // Until the builder has built enough requests under the changes (it may start late on a
  // loaded machine), bounded by a number of changes it always reaches.
  for (int i = 1; i <= 20000 || (built.load() < 2000 && i <= 5000000); ++i) {
    core->changeSettings([&](xpSettings& s) { s.upload = values[i % 2]; });
  }
  done = true;
  builder.join();
  core->changeSettings([&](xpSettings& s) { s.upload = before; });
  EXPECT_GT(built.load(), 0);
  EXPECT_EQ(mixed.load(), 0) << "of " << built.load() << " requests";
}

TEST(SliceRequests, NothingIsSentForDroppedOrOrphanedSlices) {
  auto notifier = std::make_shared<RecordingNotifier>();
  xpSliceRequest request;

  xpUploadSliceData dropped(dataParam(), coreViews());
  // The state is set by hand to stand for a slice dropped before its turn to be sent; prepare then
  // returns -1 and stays silent.
  dropped.state = xpUploadSliceBase::kStateDropped;
  EXPECT_EQ(dropped.prepare(request, notifier), -1);
  xpUploadSliceControl droppedControl(controlParam(1000), coreViews());
  droppedControl.state = xpUploadSliceBase::kStateDropped;
  EXPECT_EQ(droppedControl.prepare(request, notifier), -1);
  xpUploadSliceAddChnl droppedAdd(xpAddChnlSliceParam{}, coreViews());
  droppedAdd.state = xpUploadSliceBase::kStateDropped;
  EXPECT_EQ(droppedAdd.prepare(request, notifier), -1);

  // No task at all: the file bytes cannot be read because the task is gone (10010), which
  // ends the packet quietly.
  xpUploadSliceData orphan(dataParam(), coreViews());
  // The channel id is valid here, so prepare gets as far as the missing file bytes and returns 0,
  // distinct from the -1 of a dropped slice.
  EXPECT_EQ(orphan.prepare(request, notifier), 0);
  // A size of 1000 is below a whole slice, so this control packet needs file bytes too and runs
  // into the same missing task.
  xpUploadSliceControl orphanControl(controlParam(1000), coreViews());
  EXPECT_EQ(orphanControl.prepare(request, notifier), 0);
  EXPECT_TRUE(notifier->calls.empty());
}

TEST(SliceRequests, DataSliceWithoutChannelFailsAtOnce) {
  auto notifier = std::make_shared<RecordingNotifier>();
  xpDataSliceParam param = dataParam();
  // Channel id 0 means that no channel was assigned. The slice has no task either, so the result
  // -2 instead of 0 shows that the channel is checked before the file is read.
  param.channelID = 0;
  xpUploadSliceData slice(param, coreViews());
  xpSliceRequest request;
  EXPECT_EQ(slice.prepare(request, notifier), -2);
  // Detail and server address are empty because the failure comes before any transfer.
  EXPECT_EQ(notifier->calls, std::vector<std::string>{"finish 524288 10009 [" +
                                                      getErrorMessage(10009, false) + "] [] []"});
}

// One answer and its full effect. code is the transport's result: when it isn't 0, the cases
// expect that code to be reported with an empty body. calls lists the exact notifications in
// order, and an empty list demands silence.
struct AnswerCase {
  const char* name;
  int32_t code;
  std::string body;
  std::vector<std::string> calls;
};

// kMalformed below repeats this name as literal text, so the two have to change together.
const std::string kHost = "upload.host";

// A number past the width of the field it is read into makes the answer unreadable, and each
// packet's failure table names what that costs: the control packet fails as an answer
// without channels (10007), the data and add-channel packets as unusable channel data
// (10008). Cut to 32 bits instead, 4294967296 would read as 0 and 4294967298 as 2.
// "retcode", "uploadstate", "flowstate" and "finalchannelcount" are signed 32-bit integers;
// "speedlimit" only has to fit 32 bits. A negative value of a signed member is a value, and
// reaches the task as its 32-bit pattern (-1 as 4294967295, which the host reads back as -1).
std::string unreadable(int64_t key, int32_t code) {
  return "finish " + std::to_string(key) + " " + std::to_string(code) + " [" +
         getErrorMessage(code, false) + "] [d] [upload.host]";
}

TEST(SliceAnswers, Data) {
  xpRESTfulSDKPrv::sharedInstance()->setEngLang(false);
  const std::string channelError = getErrorMessage(10008, false);
  const std::string malformed = unreadable(524288, 10008);
  const AnswerCase cases[] = {
      {"retcode past 32 bits", 0, R"({"retcode": 4294967296, "uploadstate": 2})", {malformed}},
      {"retcode past 31 bits", 0, R"({"retcode": 2147483648, "uploadstate": 2})", {malformed}},
      {"negative retcode past 32 bits", 0, R"({"retcode": -4294967296, "uploadstate": 2})",
       {malformed}},
      {"negative retcode is a refusal", 0, R"({"retcode": -1, "uploadstate": 2})",
       {"finish 524288 -1 [" + getErrorMessage(-1, false) + "] [d] [upload.host]"}},
      {"retcode as a huge double", 0, R"({"retcode": 1e300, "uploadstate": 2})", {malformed}},
      {"retcode 2^32 as a double", 0, R"({"retcode": 4294967296.0, "uploadstate": 2})",
       {malformed}},
      {"uploadstate past 32 bits", 0, R"({"retcode": 0, "uploadstate": 4294967298})", {malformed}},
      {"uploadstate 2 as a double", 0, R"({"retcode": 0, "uploadstate": 2.0})",
       {"finish 524288 0 [] [d] [upload.host]"}},
      {"negative uploadstate goes on", 0,
       R"({"retcode": 0, "uploadstate": -2, "flowstate": 5, "channel": {"id": 3, "offset": 0}, "ex": "e"})",
       {"stored 524288", "next 3 0 e 5"}},
      {"flowstate past 32 bits", 0,
       R"({"retcode": 0, "uploadstate": 1, "flowstate": 4294967296, "channel": {"id": 2, "offset": 0}})",
       {malformed}},
      {"flowstate past 31 bits", 0,
       R"({"retcode": 0, "uploadstate": 1, "flowstate": 2147483648, "channel": {"id": 2, "offset": 0}})",
       {malformed}},
      {"negative flowstate", 0,
       R"({"retcode": 0, "uploadstate": 1, "flowstate": -1, "channel": {"id": 2, "offset": 0}})",
       {"stored 524288", "next 2 0  4294967295"}},
      {"most negative flowstate", 0,
       R"({"retcode": 0, "uploadstate": 1, "flowstate": -2147483648, "channel": {"id": 2, "offset": 0}})",
       {"stored 524288", "next 2 0  2147483648"}},
      {"channel id past 64 bits", 0,
       R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 18446744073709551617, "offset": 0}})",
       {malformed}},
      {"channel id past 63 bits", 0,
       R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 9223372036854775808, "offset": 0}})",
       {malformed}},
      {"offset past 64 bits", 0,
       R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 2, "offset": 1e19}})", {malformed}},
      {"largest 64-bit offset read whole", 0,
       R"({"retcode": 0, "uploadstate": 1, "channel": {"id": 2, "offset": 9223372036854775807}})",
       {"stored 524288", "next 2 9223372036854775807  0"}},
      {"complete without channel", 0, R"({"retcode": 0, "uploadstate": 2})",
       {"finish 524288 0 [] [d] [upload.host]"}},
      {"waiting for other channels", 0, R"({"retcode": 0, "uploadstate": 3})",
       {"waiting 524288"}},
      {"no channel member", 0, R"({"retcode": 0, "uploadstate": 0})",
       {"finish 524288 10008 [" + channelError + "] [d] [upload.host]"}},
      {"not json", 0, "<html>", {"finish 524288 10008 [" + channelError + "] [d] [upload.host]"}},
      {"refused", 0, R"({"retcode": 5, "retmsg": "no"})",
       {"finish 524288 5 [服务繁忙] [d] [upload.host]"}},
      {"transport", 100028, "", {"finish 524288 100028 [操作超时] [d] [upload.host]"}},
      {"goes on", 0,
       R"({"retcode": 0, "uploadstate": 1, "flowstate": 0, "channel": {"id": 2, "offset": 1048576}, "ex": "x"})",
       {"stored 524288", "next 2 1048576 x 0"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingNotifier notifier;
    xpSliceContext context{9, kHost, coreViews().settings};
    xpUploadSliceData::handleResponse(dataParam(), context, notifier, c.code, "d", c.body);
    EXPECT_EQ(notifier.calls, c.calls);
  }
}

TEST(SliceAnswers, Control) {
  const std::string channelError = getErrorMessage(10008, false);
  const std::string noChannels = getErrorMessage(10007, false);
  const std::string malformed = unreadable(-1, 10007);
  const AnswerCase cases[] = {
      {"retcode past 32 bits", 0, R"({"retcode": 4294967296, "uploadstate": 2})", {malformed}},
      {"retcode past 31 bits", 0, R"({"retcode": 2147483648, "uploadstate": 2})", {malformed}},
      {"negative retcode is a refusal", 0, R"({"retcode": -7, "uploadstate": 2})",
       {"finish -1 -7 [] [d] [upload.host]"}},
      {"uploadstate past 32 bits", 0, R"({"retcode": 0, "uploadstate": 4294967298})", {malformed}},
      {"uploadstate 2^31 + 2", 0, R"({"retcode": 0, "uploadstate": 2147483650})", {malformed}},
      {"flowstate past 32 bits", 0, R"({"retcode": 0, "uploadstate": 2, "flowstate": 4294967296})",
       {malformed}},
      {"flowstate past 31 bits", 0,
       R"({"retcode": 0, "flowstate": 2147483648, "channels": [{"id": 1, "offset": 0}]})",
       {malformed}},
      {"negative flowstate with the file complete", 0,
       R"({"retcode": 0, "uploadstate": 2, "flowstate": -1})",
       {"finish -1 0 [] [] [upload.host]"}},
      {"negative flowstate", 0,
       R"({"retcode": 0, "flowstate": -1, "speedlimit": 9, "channels": [{"id": 1, "offset": 0}]})",
       {"channels 0  [1@0 ] 1 9  4294967295"}},
      {"uploaded length past 64 bits", 0,
       R"({"retcode": 0, "uploadeddatalen": 1e20, "channels": [{"id": 1, "offset": 0}]})",
       {malformed}},
      {"speed limit past 32 bits", 0,
       R"({"retcode": 0, "speedlimit": 4294967296, "channels": [{"id": 1, "offset": 0}]})",
       {malformed}},
      {"speed limit 2^32 as a double", 0,
       R"({"retcode": 0, "speedlimit": 4294967296.0, "channels": [{"id": 1, "offset": 0}]})",
       {malformed}},
      {"speed limit below -2^31", 0,
       R"({"retcode": 0, "speedlimit": -2147483649, "channels": [{"id": 1, "offset": 0}]})",
       {malformed}},
      {"negative speed limit", 0,
       R"({"retcode": 0, "speedlimit": -1, "channels": [{"id": 1, "offset": 0}]})",
       {"channels 0  [1@0 ] 1 4294967295  0"}},
      {"speed limit with a fraction", 0,
       R"({"retcode": 0, "speedlimit": 300000.9, "channels": [{"id": 1, "offset": 0}]})",
       {"channels 0  [1@0 ] 1 300000  0"}},
      {"channel id past 64 bits", 0,
       R"({"retcode": 0, "channels": [{"id": 1, "offset": 0}, {"id": 18446744073709551617, "offset": 0}]})",
       {unreadable(-1, 10008)}},
      {"largest 32-bit speed limit", 0,
       R"({"retcode": 0, "speedlimit": 4294967295, "channels": [{"id": 1, "offset": 0}]})",
       {"channels 0  [1@0 ] 1 4294967295  0"}},
      {"already complete", 0, R"({"retcode": 0, "uploadstate": 2})",
       {"finish -1 0 [] [] [upload.host]"}},
      {"no channels", 0, R"({"retcode": 0, "uploadstate": 1, "channels": []})",
       {"finish -1 10007 [" + noChannels + "] [d] [upload.host]"}},
      {"channels missing", 0, R"({"retcode": 0})",
       {"finish -1 10007 [" + noChannels + "] [d] [upload.host]"}},
      {"not json", 0, "garbage", {"finish -1 10007 [" + noChannels + "] [d] [upload.host]"}},
      {"second channel id 0", 0,
       R"({"retcode": 0, "channels": [{"id": 1, "offset": 0}, {"id": 0, "offset": 524288}]})",
       {"finish -1 10008 [" + channelError + "] [d] [upload.host]"}},
      {"refused: empty message", 0, R"({"retcode": 5, "retmsg": "no"})",
       {"finish -1 5 [] [d] [upload.host]"}},
      {"transport", 100007, "", {"finish -1 100007 [无法连接到服务器] [d] [upload.host]"}},
      {"three channels", 0,
       R"({"retcode": 0, "ukeyid": "K", "ex": "X", "flowstate": 1, "uploadeddatalen": 1048576,)"
       R"( "speedlimit": 300000, "channels": [{"id": 1, "offset": 1048576},)"
       R"( {"id": 2, "offset": 1572864}, {"id": 3, "offset": 2097152}]})",
       {"channels 1048576 K [1@1048576 2@1572864 3@2097152 ] 3 300000 X 1"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingNotifier notifier;
    xpSliceContext context{9, kHost, coreViews().settings};
    xpUploadSliceControl::handleResponse({1, 5000000, "192.0.2.1"}, context, notifier, c.code,
                                         "d", c.body);
    EXPECT_EQ(notifier.calls, c.calls);
  }
}

TEST(SliceAnswers, AddChannel) {
  const std::string malformed = unreadable(-1, 10008);
  const AnswerCase cases[] = {
      {"retcode past 32 bits", 0, R"({"retcode": 4294967296, "channels": [{"id": 2, "offset": 0}]})",
       {malformed}},
      {"final count past 32 bits", 0,
       R"({"retcode": 0, "finalchannelcount": 4294967297, "channels": [{"id": 2, "offset": 0}]})",
       {malformed}},
      {"final count past 31 bits", 0,
       R"({"retcode": 0, "finalchannelcount": 2147483649, "channels": [{"id": 2, "offset": 0}]})",
       {malformed}},
      {"negative final count", 0,
       R"({"retcode": 0, "finalchannelcount": -1, "channels": [{"id": 2, "offset": 0}]})",
       {"channels -1  [2@0 ] 4294967295 0  0"}},
      {"flowstate past 32 bits", 0,
       R"({"retcode": 0, "flowstate": 4294967296, "channels": [{"id": 2, "offset": 0}]})",
       {malformed}},
      {"flowstate past 31 bits", 0,
       R"({"retcode": 0, "flowstate": 2147483648, "channels": [{"id": 2, "offset": 0}]})",
       {malformed}},
      {"negative flowstate", 0,
       R"({"retcode": 0, "finalchannelcount": 2, "flowstate": -3, "channels": [{"id": 2, "offset": 0}]})",
       {"channels -1  [2@0 ] 2 0  4294967293"}},
      {"speed limit past 32 bits", 0,
       R"({"retcode": 0, "speedlimit": 4294967296, "channels": [{"id": 2, "offset": 0}]})",
       {malformed}},
      {"negative speed limit", 0,
       R"({"retcode": 0, "speedlimit": -1, "channels": [{"id": 2, "offset": 0}]})",
       {"channels -1  [2@0 ] 0 4294967295  0"}},
      {"channel offset past 64 bits", 0,
       R"({"retcode": 0, "channels": [{"id": 2, "offset": -1e19}]})", {malformed}},
      {"no channels changes nothing", 0, R"({"retcode": 0, "channels": []})", {}},
      {"final count and two channels", 0,
       R"({"retcode": 0, "ukeyid": "K", "finalchannelcount": 3, "ex": "X", "flowstate": 0,)"
       R"( "speedlimit": 7, "channels": [{"id": 2, "offset": 0}, {"id": 3, "offset": 524288}]})",
       {"channels -1 K [2@0 3@524288 ] 3 7 X 0"}},
      {"refused under the control key", 0, R"({"retcode": 200404})",
       {"finish -1 200404 [无法连接服务器] [d] [upload.host]"}},
      {"channel id 0", 0, R"({"retcode": 0, "channels": [{"id": 0, "offset": 0}]})",
       {"finish -1 10008 [" + getErrorMessage(10008, false) + "] [d] [upload.host]"}},
      {"transport", 100110, "", {"finish -1 100110 [服务繁忙] [d] [upload.host]"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingNotifier notifier;
    xpSliceContext context{9, kHost, coreViews().settings};
    xpUploadSliceAddChnl::handleResponse({1, "192.0.2.1"}, context, notifier, c.code, "d",
                                         c.body);
    EXPECT_EQ(notifier.calls, c.calls);
  }
}

// A failed answer is logged at level 1, unless its task had already ended with success: the
// request was left to run on (or a fini aborted it) and its end changes nothing.
TEST(SliceAnswers, FailuresOfPacketsLeftBehindBySuccessAreNoErrors) {
  auto delegate = std::make_shared<TestDelegate>();
  xpRESTfulSDKPrv::sharedInstance()->init("", "term", "linux", "1.0", "QUA/1", false, 77, delegate);
  const struct {
    const char* name;
    bool endedWell;
    int32_t code;
    const char* body;
    const char* format;
    int level;
  } cases[] = {
      {"transport failure", false, 100028, "", "retCode != 0 :%d", 1},
      {"refusal", false, 0, R"({"retcode": 5, "retmsg": "no"})", "retmsg=%s", 1},
      {"transport failure after success", true, 100110, "", "retCode != 0 :%d", 2},
      {"refusal after success", true, 0, R"({"retcode": 40003, "retmsg": "no"})", "retmsg=%s", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = delegate->logs().size();
    RecordingNotifier notifier;
    notifier.endedWell = c.endedWell;
    xpSliceContext context{9, kHost, coreViews().settings};
    xpUploadSliceData::handleResponse(dataParam(), context, notifier, c.code, "d", c.body);
    const auto logs = delegate->logs();
    std::set<int> levels;
    for (size_t i = before; i < logs.size(); ++i) {
      if (logs[i].format == c.format) levels.insert(logs[i].level);
    }
    EXPECT_EQ(levels, std::set<int>{c.level});
    EXPECT_EQ(notifier.calls.size(), 1u);  // the task hears of it either way
  }
  // The same for a queued control or add-channel slice the end of its task dropped.
  for (const bool endedWell : {false, true}) {
    SCOPED_TRACE(endedWell ? "dropped after success" : "dropped");
    const size_t before = delegate->logs().size();
    auto flag = std::make_shared<std::atomic<bool>>(endedWell);
    xpUploadSliceControl control(controlParam(1000), coreViews());
    xpUploadSliceAddChnl addChannel(xpAddChnlSliceParam{}, coreViews());
    auto notifier = std::make_shared<RecordingNotifier>();
    for (xpUploadSliceBase* slice : {static_cast<xpUploadSliceBase*>(&control),
                                     static_cast<xpUploadSliceBase*>(&addChannel)}) {
      slice->setTask(std::weak_ptr<xpUploadTask>(), flag);
      slice->state = xpUploadSliceBase::kStateDropped;
      xpSliceRequest request;
      EXPECT_EQ(slice->prepare(request, notifier), -1);
    }
    const auto logs = delegate->logs();
    std::set<int> levels;
    for (size_t i = before; i < logs.size(); ++i) {
      if (logs[i].format == "drop control slice!" || logs[i].format == "drop this addchnl slice!")
        levels.insert(logs[i].level);
    }
    EXPECT_EQ(levels, std::set<int>{endedWell ? 2 : 1});
    EXPECT_TRUE(notifier->calls.empty());
  }
  xpRESTfulSDKPrv::sharedInstance()->init("", "term", "linux", "1.0", "QUA/1", false, 77, nullptr);
}

TEST(SliceAnswers, MessagesFollowTheLanguageSwitch) {
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  // Made before the language is switched, yet the first message must be English, so the settings
  // are consulted when the message is looked up.
  xpSliceContext context{9, kHost, coreViews().settings};
  RecordingNotifier notifier;
  core->setEngLang(true);
  xpUploadSliceData::handleResponse(dataParam(), context, notifier, 100028, "", "");
  // Also returns the shared core to the language that the other answer cases expect.
  core->setEngLang(false);
  xpUploadSliceData::handleResponse(dataParam(), context, notifier, 100028, "", "");
  EXPECT_EQ(notifier.calls,
            (std::vector<std::string>{"finish 524288 100028 [Operation timeout] [] [upload.host]",
                                      "finish 524288 100028 [操作超时] [] [upload.host]"}));
}

TEST(SliceProgress, OnlyFileBytesAreReported) {
  RecordingNotifier notifier;
  xpDataSliceParam param = dataParam();
  param.size = 524288;
  // The body is 524700 - 524288 = 412 bytes longer than the file data, so 412 sent bytes are
  // reported as 0, and a full body as 524288.
  xpUploadSliceData::handleProgress(param, notifier, 412, 524700);
  xpUploadSliceData::handleProgress(param, notifier, 524700, 524700);
  // A control packet reports only when it carries the whole file.
  xpUploadSliceControl::handleProgress({1, 524288, ""}, notifier, 500, 600000);
  // The envelope is 1300 - 1000 = 300 bytes, so 1200 sent bytes mean 900 of the file, counted from
  // offset 0.
  xpUploadSliceControl::handleProgress({1, 1000, ""}, notifier, 1200, 1300);
  EXPECT_EQ(notifier.calls,
            (std::vector<std::string>{"bytes 524288 0 524288", "bytes 524288 524288 524288",
                                      "bytes 0 900 1000"}));
}

TEST(SliceSpeedTest, SpeedFromElapsedTime) {
  // Bytes per second for the 524288-byte block: 250 ms gives 524288 * 1000 / 250 = 2097152. Zero,
  // negative and longer than one second give 524288, so 3000 ms does not yield a third of it.
  const struct {
    int64_t elapsed, speed;
  } cases[] = {
      {250, 2097152}, {1000, 524288}, {3000, 524288}, {0, 524288}, {-4, 524288},
      {1, 524288000}, {1001, 524288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed);
    EXPECT_EQ(xpUploadSliceTest::speedFromElapsed(c.elapsed), c.speed);
  }
}

// The stored speed comes only from a transfer that completed after sending the whole block.
TEST(SliceSpeedTest, OnlyACompletedTransferOfTheWholeBlockIsStored) {
  const struct {
    const char* name;
    bool wholeBodySent;
    int32_t code;
    bool stored;
  } cases[] = {
      {"answered after the whole block", true, 0, true},
      {"transfer failed after the whole block", true, 100028, false},
      {"cancelled", false, 100110, false},
      {"answered before the block was read", false, 0, false},
  };
  constexpr int64_t kEarlier = 12345;
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  auto clock = std::make_shared<xpFakeClock>(1000000);
  xpCoreViews views = coreViews();
  views.runtime = std::make_shared<xpTestRuntime>(clock, nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core->setTestSpeed(kEarlier);
    xpUploadSliceTest slice(xpTestSliceParam{}, views);
    xpSliceRequest request;
    slice.prepare(request);
    request.onProgress(1000, 524700);
    if (c.wholeBodySent) request.onProgress(524700, 524700);
    clock->advanceMs(250);
    request.onResponse(c.code, "", "");
    EXPECT_EQ(core->getTestSpeed(), c.stored ? 2097152 : kEarlier);
  }
}

}  // namespace
