// How a task ended, as a C host learns it beside the code and message: on_task_details right
// before on_task_finish, xpupload_current_task_details inside it, xpupload_strerror for any
// code. Against the reference server on 127.0.0.1 (with certificates of the shapes that fail
// verification each its own way) and file callbacks that fail with the host's own numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/CInterfaceFixture.h"
#include "support/xpShapedServer.h"
#include "xpImpl/xpTaskDetails.h"
#include "xpupload.h"

namespace {

using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = XPUPLOAD_BLOCK_SIZE;

// A copy of one xpupload_task_details.
struct Seen {
  size_t structSize = 0;
  std::string taskID;
  int32_t code = -1;
  int32_t tlsCheck = -1;
  std::string cause, transportError, serverMessage;
  int32_t osError = -1;
  bool beforeFinish = false;  // on_task_details came before the task's on_task_finish
};

Seen copyOf(const xpupload_task_details& d) {
  Seen s;
  s.structSize = d.struct_size;
  s.taskID = d.task_id;
  s.code = d.code;
  s.tlsCheck = d.tls_check;
  s.cause = d.cause;
  s.transportError = d.transport_error;
  s.serverMessage = d.server_message;
  s.osError = d.os_error;
  return s;
}

// What the callbacks saw, by task ID; the callbacks come on the library's task thread.
class Recorder {
 public:
  void details(const xpupload_task_details& d) {
    std::lock_guard<std::mutex> lock(mu_);
    Seen s = copyOf(d);
    s.beforeFinish = finished_.count(s.taskID) == 0;
    ++detailCalls_[s.taskID];
    details_[s.taskID] = s;
  }
  void finish(const std::string& taskID) {
    const xpupload_task_details* current = xpupload_current_task_details();
    std::lock_guard<std::mutex> lock(mu_);
    finished_[taskID] = true;
    if (current != nullptr) current_[taskID] = copyOf(*current);
  }
  // Read once the task's final event was seen (it is recorded after these).
  bool detailsOf(const std::string& taskID, Seen* out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = details_.find(taskID);
    if (it == details_.end()) return false;
    *out = it->second;
    return true;
  }
  bool currentOf(const std::string& taskID, Seen* out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = current_.find(taskID);
    if (it == current_.end()) return false;
    *out = it->second;
    return true;
  }
  int detailCalls(const std::string& taskID) {
    std::lock_guard<std::mutex> lock(mu_);
    return detailCalls_[taskID];
  }

 private:
  std::mutex mu_;
  std::map<std::string, Seen> details_;
  std::map<std::string, Seen> current_;
  std::map<std::string, bool> finished_;
  std::map<std::string, int> detailCalls_;
};

Recorder& recorder() {
  static Recorder* r = new Recorder();  // callbacks may come after the test
  return *r;
}

// The number get_file_error gives, and for which handle it was asked.
std::atomic<int32_t> gFileError{0};
std::atomic<int> gFileErrorAsks{0};
std::atomic<bool> gAskedWithNullFile{false};

void (*gForwardFinish)(void*, const char*, int32_t, const char*) = nullptr;

void recordDetails(void*, const xpupload_task_details* d) { recorder().details(*d); }
void recordFinish(void* context, const char* id, int32_t code, const char* message) {
  recorder().finish(id);
  gForwardFinish(context, id, code, message);
}
int32_t fileError(void*, void* file) {
  ++gFileErrorAsks;
  if (file == nullptr) gAskedWithNullFile = true;
  return gFileError.load();
}

class CDetailsTest : public CInterfaceFixture {
 protected:
  void SetUp() override {
    CInterfaceFixture::SetUp();
    if (HasFatalFailure()) return;
    gForwardFinish = table_.on_task_finish;
    table_.on_task_finish = recordFinish;
    table_.on_task_details = recordDetails;
    table_.get_file_error = fileError;
    gFileError = 0;
    gFileErrorAsks = 0;
    gAskedWithNullFile = false;
    ASSERT_EQ(xpupload_init(dir_.path().c_str(), "c-host", "linux", "1.0", "c-qua", 7, &table_),
              XPUPLOAD_OK);
  }

  // The final event and the details of taskID; both callbacks checked to agree.
  Seen finalDetails(const std::string& taskID, Event* event) {
    *event = waitFinal(taskID);
    Seen seen;
    EXPECT_TRUE(recorder().detailsOf(taskID, &seen)) << "no on_task_details for " << taskID;
    EXPECT_EQ(recorder().detailCalls(taskID), 1);
    EXPECT_TRUE(seen.beforeFinish);
    EXPECT_EQ(seen.structSize, sizeof(xpupload_task_details));
    EXPECT_EQ(seen.taskID, taskID);
    EXPECT_EQ(seen.code, event->code);
    Seen current;
    EXPECT_TRUE(recorder().currentOf(taskID, &current)) << "no current details in on_task_finish";
    EXPECT_EQ(current.taskID, seen.taskID);
    EXPECT_EQ(current.code, seen.code);
    EXPECT_EQ(current.tlsCheck, seen.tlsCheck);
    EXPECT_EQ(current.transportError, seen.transportError);
    EXPECT_EQ(current.serverMessage, seen.serverMessage);
    EXPECT_EQ(current.osError, seen.osError);
    EXPECT_EQ(current.cause, seen.cause);
    return seen;
  }

  std::string createAndStart(const std::string& path, const std::string& key) {
    const std::string states = cCalcSha(path);
    const std::string taskID = cCreate(path, states, key);
    EXPECT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
    return taskID;
  }
};

// Every code a host can receive, in both languages: a sentence, never empty, never the
// message table's "server is busy", and the two languages differ.
TEST(CStrerror, EveryCodeHasASentenceInBothLanguages) {
  std::vector<int32_t> codes = {0,      10006,  10007,  10008,  10009,  10010,   -789,
                                40002,  200004, 200005, -3001,  -3002,  -3003,   -3004,
                                -3005,  -3006,  -3007,  -1001,  -1002,  -1003,   -1004,
                                -1005,  -1006,  -1007,  1,      13,     4095,    40077,
                                70000,  -5,     INT_MIN, INT_MAX, 10001, 20056,  100000,
                                101000, 199999, 200000, 200099, 200600, 300000};
  for (int32_t c = 100001; c <= 100200; ++c) codes.push_back(c);
  for (int32_t c = 200100; c <= 200599; ++c) codes.push_back(c);
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    const char* english = xpupload_strerror(code, 1);
    const char* chinese = xpupload_strerror(code, 0);
    ASSERT_NE(english, nullptr);
    ASSERT_NE(chinese, nullptr);
    EXPECT_STRNE(english, "");
    EXPECT_STRNE(chinese, "");
    EXPECT_STRNE(english, chinese);
    EXPECT_EQ(std::string(english).find("server is busy"), std::string::npos);
    EXPECT_EQ(std::string(chinese).find("服务繁忙"), std::string::npos);
    EXPECT_EQ(xpupload_strerror(code, 7), english);  // any nonzero is English
  }
}

// Local causes are named as what they are, in each language; codes of one family that mean
// different things get different sentences.
TEST(CStrerror, LocalCausesAreNamedAsLocal) {
  struct Case {
    int32_t code;
    const char* english;  // a part of the English sentence
    const char* chinese;  // a part of the Chinese one
  };
  const Case cases[] = {
      {0, "success", "成功"},
      {XPUPLOAD_ERR_TLS_UNTRUSTED, "certificate", "证书"},
      {XPUPLOAD_ERR_CA_FILE, "CA file", "CA 文件"},
      {XPUPLOAD_ERR_READ_DATA, "file", "文件"},
      {XPUPLOAD_ERR_NO_FILE_OBJECT, "file object", "文件对象"},
      {40002, "upload key", "上传密钥"},  // the reference server's refusal of a key
      {XPUPLOAD_ERR_TIMEOUT, "timed out", "超时"},
      {XPUPLOAD_ERR_CONNECT, "could not connect", "无法连接"},
      {XPUPLOAD_ERR_PROXY_UNRESOLVED, "proxy", "代理"},
      {XPUPLOAD_ERR_HOST_UNRESOLVED, "server's name", "服务器的名字"},
      {XPUPLOAD_ERR_REQUEST_REMOVED, "taken back", "收回"},
      {200404, "404", "404"},
      {XPUPLOAD_E_NOT_INITIALIZED, "xpupload_init", "xpupload_init"},
      {40077, "refused", "拒绝"},  // any other code: the server's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_NE(std::string(xpupload_strerror(c.code, 1)).find(c.english), std::string::npos)
        << xpupload_strerror(c.code, 1);
    EXPECT_NE(std::string(xpupload_strerror(c.code, 0)).find(c.chinese), std::string::npos)
        << xpupload_strerror(c.code, 0);
  }
  EXPECT_STRNE(xpupload_strerror(XPUPLOAD_ERR_TLS_UNTRUSTED, 1),
               xpupload_strerror(XPUPLOAD_ERR_CA_FILE, 1));
  EXPECT_STRNE(xpupload_strerror(XPUPLOAD_ERR_NO_CHANNELS, 1),
               xpupload_strerror(XPUPLOAD_ERR_CHANNEL_DATA, 1));
}

// Which check failed, from the TLS library's verify number where it gives one, and from
// libcurl's words otherwise (its own name check after OpenSSL, and Schannel, give none).
TEST(CTlsCheck, TheFailedCheckIsReadFromTheVerifyNumberOrTheWords) {
  struct Case {
    int curl;
    long verify;
    const char* text;
    xpTlsCheck check;
  };
  const Case cases[] = {
      {60, 10, "", xpTlsCheck::expired},
      {60, 9, "", xpTlsCheck::expired},
      {60, 62, "", xpTlsCheck::nameMismatch},
      {60, 64, "", xpTlsCheck::nameMismatch},
      {60, 19, "", xpTlsCheck::untrusted},
      {60, 20, "", xpTlsCheck::untrusted},
      {60, 18, "", xpTlsCheck::untrusted},
      {60, 0, "SSL certificate problem: certificate has expired", xpTlsCheck::expired},
      {60, 0, "SSL certificate problem: certificate is not yet valid", xpTlsCheck::expired},
      {60, 0, "SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
       xpTlsCheck::nameMismatch},
      {60, 0, "SSL certificate problem: unable to get local issuer certificate",
       xpTlsCheck::untrusted},
      {60, 0, "SSL certificate problem: self-signed certificate in certificate chain",
       xpTlsCheck::untrusted},
      {60, 0,
       "schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - The certificate chain was issued by an "
       "authority that is not trusted.",
       xpTlsCheck::untrusted},
      {60, 0, "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID",
       xpTlsCheck::expired},
      {60, 0,
       "schannel: CertGetNameString() failed to match connection hostname (127.0.0.1) against "
       "server certificate names",
       xpTlsCheck::nameMismatch},
      {60, 0, " subjectAltName does not match 127.0.0.1", xpTlsCheck::nameMismatch},
      {60, 0, "schannel: SEC_E_WRONG_PRINCIPAL (0x80090322)", xpTlsCheck::nameMismatch},
      {60, 0, "schannel: SEC_E_CERT_EXPIRED (0x80090328)", xpTlsCheck::expired},
      {60, 0, "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN",
       xpTlsCheck::untrusted},
      {60, 0, "SSL certificate problem: unable to verify the first certificate",
       xpTlsCheck::untrusted},
      {60, 0, "SSL certificate problem: a reason nobody has seen yet", xpTlsCheck::other},
      {60, 0, "", xpTlsCheck::other},
      {35, 10, "certificate has expired", xpTlsCheck::none},  // not a verification failure
      {0, 0, "", xpTlsCheck::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.curl) + " " + std::to_string(c.verify) + " " + c.text);
    EXPECT_EQ(xpClassifyTlsFailure(c.curl, c.verify, c.text), c.check);
  }
}

// A success has details too: the code, its cause in the chosen language, nothing else.
TEST_F(CDetailsTest, ASuccessCarriesItsCauseAndNothingElse) {
  ASSERT_EQ(xpupload_set_eng_lang(1), XPUPLOAD_OK);
  const std::string path = writeRandomFile("c-details-ok.bin", kBlock + 77, 61);
  const std::string taskID = cStart(path);
  Event event;
  const Seen seen = finalDetails(taskID, &event);
  EXPECT_EQ(event.code, 0) << event.message;
  EXPECT_EQ(seen.cause, xpupload_strerror(0, 1));
  EXPECT_EQ(seen.tlsCheck, XPUPLOAD_TLS_NONE);
  EXPECT_EQ(seen.transportError, "");
  EXPECT_EQ(seen.serverMessage, "");
  EXPECT_EQ(seen.osError, 0);
  EXPECT_EQ(xpupload_current_task_details(), nullptr);  // outside on_task_finish
}

// The server's own text reaches the host, for a refusal of the opening packet (whose message
// stays empty) and of a data packet, each with its own code and text.
TEST_F(CDetailsTest, ARefusalCarriesTheServersText) {
  xpReferenceServer::Options options;
  xpReferenceServer::FaultRule refuseData;
  ASSERT_TRUE(xpReferenceServer::parseFaultRule("data:refuse:1:1000:40077", refuseData));
  options.faults.rules.push_back(refuseData);
  xpShapedServer refusing(dir_, "refusing", xpTlsIdentity::Shape(), options);
  ASSERT_TRUE(refusing.started) << refusing.error;

  const std::string keyed = writeRandomFile("c-details-key.bin", 2 * kBlock, 62);
  const std::string data = writeRandomFile("c-details-data.bin", 2 * kBlock, 63);
  struct Case {
    const char* name;
    const std::string& path;
    bool rightKey;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"key refused at the opening packet", keyed, false, 40002, "upload key refused"},
      {"data packet refused", data, true, 40077, "injected refusal"},
  };
  ASSERT_EQ(xpupload_set_upload_host(refusing.host().c_str()), XPUPLOAD_OK);
  ASSERT_EQ(xpupload_set_ca_file(refusing.caFile.c_str()), XPUPLOAD_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string states = cCalcSha(c.path);
    const std::string key =
        c.rightKey ? refusing.server->uploadKey(kUin, states.substr(states.size() - 20))
                   : std::string("c-details-wrong-key-71");
    const std::string taskID = createAndStart(c.path, key);
    Event event;
    const Seen seen = finalDetails(taskID, &event);
    EXPECT_EQ(event.code, c.code) << event.message;
    EXPECT_EQ(seen.serverMessage, c.text);
    EXPECT_EQ(seen.cause, xpupload_strerror(c.code, 0));  // Chinese unless English was chosen
    EXPECT_EQ(seen.transportError, "");
    EXPECT_EQ(seen.tlsCheck, XPUPLOAD_TLS_NONE);
    EXPECT_EQ(seen.osError, 0);
  }
}

// Each failed certificate check is named, with libcurl's own text; the code is the same
// 100060 for all three.
TEST_F(CDetailsTest, EachFailedCertificateCheckIsNamed) {
  xpShapedServer good(dir_, "good", xpTlsIdentity::Shape());
  xpShapedServer old(dir_, "expired", xpShapedServer::expired());
  xpShapedServer misnamed(dir_, "misnamed", xpShapedServer::otherName());
  ASSERT_TRUE(good.started && old.started && misnamed.started)
      << good.error << old.error << misnamed.error;
  struct Case {
    const char* name;
    const xpShapedServer& server;
    std::string caFile;
    int32_t check;
    const char* text;  // a part of libcurl's text
  };
  const Case cases[] = {
      {"signed by a CA the host does not trust", good, old.caFile, XPUPLOAD_TLS_UNTRUSTED,
       "certificate"},
      {"expired", old, old.caFile, XPUPLOAD_TLS_EXPIRED, "expired"},
      {"issued for another name", misnamed, misnamed.caFile, XPUPLOAD_TLS_NAME_MISMATCH,
       "127.0.0.1"},
  };
  int seed = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(xpupload_set_upload_host(c.server.host().c_str()), XPUPLOAD_OK);
    ASSERT_EQ(xpupload_set_ca_file(c.caFile.c_str()), XPUPLOAD_OK);
    const std::string path = writeRandomFile("c-details-tls.bin", kBlock + 5, ++seed);
    const std::string taskID = createAndStart(path, "c-details-tls-key-91");
    Event event;
    const Seen seen = finalDetails(taskID, &event);
    EXPECT_EQ(event.code, XPUPLOAD_ERR_TLS_UNTRUSTED) << event.message;
    EXPECT_EQ(seen.tlsCheck, c.check) << seen.transportError;
    EXPECT_NE(seen.transportError.find(c.text), std::string::npos) << seen.transportError;
    EXPECT_EQ(seen.serverMessage, "");
    EXPECT_EQ(seen.osError, 0);
  }
}

// The host's error number for its file reaches the details, from each step that can fail;
// the host's own result code of open_file or read_file is a different number and stays out.
TEST_F(CDetailsTest, AFileThatCannotBeUsedCarriesTheHostsErrorNumber) {
  struct Case {
    const char* name;
    TestFile::Faults faults;
    int32_t error;      // what get_file_error gives
    bool askedForNull;  // create_file failed: asked with no file
  };
  TestFile::Faults noObject;
  noObject.noFileObject = true;
  TestFile::Faults openFails;
  openFails.openError = 77;
  TestFile::Faults readFails;
  readFails.readError = 33;
  const Case cases[] = {
      {"no file object", noObject, ENOENT, true},
      {"open fails", openFails, EACCES, false},
      {"read fails", readFails, EIO, false},
  };
  int seed = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    const std::string path =
        writeRandomFile("c-details-file-" + std::to_string(seed) + ".bin", 2 * kBlock, seed);
    const std::string states = cCalcSha(path);
    delegate_->setFileFaults(path, c.faults);
    gFileError = c.error;
    gFileErrorAsks = 0;
    gAskedWithNullFile = false;
    const std::string taskID =
        cCreate(path, states, server_->uploadKey(kUin, states.substr(states.size() - 20)));
    ASSERT_EQ(xpupload_start_task(taskID.c_str()), XPUPLOAD_OK);
    Event event;
    const Seen seen = finalDetails(taskID, &event);
    EXPECT_EQ(event.code, XPUPLOAD_ERR_READ_DATA) << event.message;
    EXPECT_EQ(seen.osError, c.error);
    EXPECT_GE(gFileErrorAsks.load(), 1);
    EXPECT_EQ(gAskedWithNullFile.load(), c.askedForNull);
    EXPECT_EQ(seen.transportError, "");
    EXPECT_EQ(seen.serverMessage, "");
  }
}

// A host compiled before the details (struct_size ending at the first version's last member)
// never gets the new callbacks, whatever lies in memory behind its table.
TEST_F(CDetailsTest, AnOlderHostsTableNeverReachesTheNewCallbacks) {
  xpupload_callbacks older = table_;
  older.struct_size = offsetof(xpupload_callbacks, on_task_details);
  ASSERT_EQ(xpupload_init(dir_.path().c_str(), "c-host", "linux", "1.0", "c-qua", 7, &older),
            XPUPLOAD_OK);
  const std::string path = writeRandomFile("c-details-older.bin", kBlock, 81);
  delegate_->setFileFaults(path, [] {
    TestFile::Faults f;
    f.openError = 5;
    return f;
  }());
  const std::string taskID = cStart(path);
  const Event event = waitFinal(taskID);
  EXPECT_EQ(event.code, XPUPLOAD_ERR_READ_DATA);
  Seen seen;
  EXPECT_FALSE(recorder().detailsOf(taskID, &seen));
  EXPECT_EQ(gFileErrorAsks.load(), 0);
  // The details are still there for the asking inside on_task_finish.
  ASSERT_TRUE(recorder().currentOf(taskID, &seen));
  EXPECT_EQ(seen.code, XPUPLOAD_ERR_READ_DATA);
  EXPECT_EQ(seen.osError, 0);
}

}  // namespace
