// xpReferenceServer: the other end of the upload protocol, run in-process by tests and
// benchmarks and by the xpupload-server program. It speaks HTTPS on 127.0.0.1 (or a chosen
// address), verifies every data block against the client's SHA-1 block states before it is
// stored, resumes partial uploads across restarts, keeps completed files in a
// content-addressed store (so a known file uploads instantly), records what it saw, and can
// be told to misbehave in the ways a real server or network does.
//
// Endpoints on the HTTPS port:
//   POST /ftnup_v1/lumora, /ftnup_test/lumora   upload commands ("cmd" 247160 control,
//                                               247161 data, 247162 add-channel) and the
//                                               speed test ("method=uploadspeed")
//   POST /sink                                  reads the body and answers at once
// On the plain-HTTP report port:
//   POST /lumora?op=all                         report bodies, kept in order
//
// Every refusal is a JSON answer with a nonzero "retcode" (the kRet* values below) and a
// "retmsg"; bad input never changes stored data.
//
// Thread safety: every member is safe to call from any thread while the server runs;
// start() and stop() belong to the owner and must not race each other. Handlers run on an
// internal thread pool; fault settings take effect for requests that arrive after the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class xpReferenceServer {
 public:
  // Request kinds, for counters and fault rules.
  enum class Command { Control, Data, AddChannel, SpeedTest, Sink, Report, Any };

  // What a fault rule does to the request it hits.
  enum class FaultAction {
    Refuse,           // a JSON answer with the rule's retcode and a "retmsg"
    NotJson,          // HTTP 200 with a body that is not JSON
    Http500,          // HTTP 500 with an empty body
    CloseConnection,  // the connection is closed before a full answer is written
    Stall,            // no answer until stallLimit passes or the server stops
  };

  // Hits the requests of `command` numbered nth .. nth+times-1, counted from when the rule
  // was added (1 = the next one). Rules are checked in the order they were added; the first
  // that hits wins. Nothing is stored for a request a rule hits.
  struct FaultRule {
    Command command = Command::Any;
    FaultAction action = FaultAction::Refuse;
    int nth = 1;
    int times = 1;
    int retcode = 1;  // for Refuse
  };

  struct FaultSettings {
    int delayMs = 0;                 // added before every upload-command answer
    bool grantChannelZero = false;   // control/add-channel answers name channel id 0
    bool grantNoChannels = false;    // control/add-channel answers carry no channels
    bool alwaysWaitOthers = false;   // every data answer is "uploadstate" 3 (block kept)
    std::chrono::milliseconds stallLimit{std::chrono::seconds(30)};
    std::vector<FaultRule> rules;
  };

  struct Options {
    std::string bindAddress = "127.0.0.1";
    int httpsPort = 0;    // 0 = ephemeral; read the result from httpsPort()
    int reportPort = 0;   // 0 = ephemeral; -1 = no report endpoint
    // Holds parts/ (partial uploads), store/ (completed files by digest) and reports.jsonl.
    // Empty = a fresh directory under /tmp, removed again by stop().
    std::string dataDir;
    // Both set: serve this certificate. Both empty: generate a CA and a certificate for
    // 127.0.0.1/localhost at start, and write the CA PEM to caPemPath (empty: dataDir/ca.pem).
    std::string certFile, keyFile;
    std::string caPemPath;
    // Secret of uploadKey(); the control packet's "uploadkey" must match it. Empty: the
    // secret kept in dataDir/secret, made (32 random bytes, mode 0600) on the first start,
    // so that a restarted server keeps accepting its keys and resuming its uploads.
    std::string secret;
    int firstGrantChannels = 1;   // channels granted by the control answer
    int maxChannels = 4;          // channels of one upload in all, after add-channel
    // Larger bodies are refused without reading the rest. A control packet carries one
    // block entry (about 80 bytes) per 512 KiB of the file, so it has its own, larger
    // bound: 32 MiB admits files of some 200 GiB.
    size_t maxBodyBytes = 524288 + 65536;
    size_t maxControlBodyBytes = 32u << 20;
    int threadCount = 64;         // handler threads; one per open connection is busy
    bool verbose = false;         // one stderr line per request
    FaultSettings faults;
  };

  // Refusal codes ("retcode").
  static constexpr int kRetMalformed = 40001;       // query, multipart or JSON unreadable
  static constexpr int kRetBadKey = 40002;          // "uploadkey" does not match
  static constexpr int kRetUnknownUpload = 40003;   // "ukeyid" unknown or of another user
  static constexpr int kRetBadPosition = 40004;     // channel or offset not valid
  static constexpr int kRetBadLength = 40005;       // "data" not the block's length
  static constexpr int kRetBlockMismatch = 40006;   // block fails its SHA-1 state
  static constexpr int kRetTooLarge = 40007;        // body over its bound
  static constexpr int kRetStorage = 50001;         // the server could not write
  static constexpr int kRetUnknownCommand = 40008;  // no known "cmd"/"method"

  static constexpr const char* kPathV1 = "/ftnup_v1/lumora";
  static constexpr const char* kPathTest = "/ftnup_test/lumora";
  static constexpr const char* kSinkPath = "/sink";
  static constexpr const char* kReportPath = "/lumora";

  // One request as the server saw it, in arrival order.
  struct RequestRecord {
    Command command = Command::Any;
    std::string path;
    int64_t offset = -1;   // data packets: the "channel" offset, when readable
    int retcode = 0;       // what was answered (0 for faults other than Refuse)
    std::string reqid;     // the query's "reqid" as sent; empty when there was none
  };

  explicit xpReferenceServer(Options options);
  ~xpReferenceServer();  // stops
  xpReferenceServer(const xpReferenceServer&) = delete;
  xpReferenceServer& operator=(const xpReferenceServer&) = delete;

  // Binds, loads the partial uploads found in dataDir and starts serving. Returns false
  // with `error` set when a port is out of range or cannot be bound, or the TLS identity
  // cannot be made.
  bool start(std::string* error = nullptr);
  // Ends stalls, closes the ports and joins the handler threads. Idempotent.
  void stop();

  int httpsPort() const;
  int reportPort() const;
  std::string caPemPath() const;   // empty when serving certFile/keyFile
  std::string caPem() const;
  std::string dataDir() const;
  // "https://127.0.0.1:<port>" + kPathV1 (or kPathTest).
  std::string uploadUrl(bool testPath = false) const;

  // The upload key a host must send for (uin, file digest): lowercase hex of
  // HMAC-SHA256(secret, "<uin>:<40-hex digest>"). fileDigest is the raw 20-byte digest or
  // its 40-character hex text.
  static std::string uploadKey(const std::string& secret, int64_t uin,
                               const std::string& fileDigest);
  std::string uploadKey(int64_t uin, const std::string& fileDigest) const;  // after start()
  // The secret a server with this data directory uses when Options::secret is empty,
  // created if `create` and absent; "" if it cannot be read or made.
  static std::string dataDirSecret(const std::string& dataDir, bool create);

  // Recorded traffic.
  uint64_t requestCount(Command command) const;    // Any = every request
  std::map<int64_t, int> dataPacketsPerOffset() const;
  // The most upload commands of this kind handled at the same time, from their headers to
  // their answers (delays included): the client's concurrent requests as the server saw them.
  int peakConcurrent(Command command) const;
  std::vector<RequestRecord> requestLog() const;
  // The path ("/ftnup_v1/lumora" or "/ftnup_test/lumora") of the latest control packet for
  // this file; empty if none came. Digest raw or hex, as for uploadKey.
  std::string pathUsedFor(const std::string& fileDigest) const;

  // The completed file for this digest (raw or hex) in the store, or empty if none.
  std::string storedFilePath(const std::string& fileDigest) const;
  // Lowercase hex SHA-1 of that stored file, recomputed from disk; empty if none.
  std::string storedFileSha1(const std::string& fileDigest) const;
  // Bytes verified so far of the open upload of this file by this user (0 if none).
  int64_t verifiedBytes(int64_t uin, const std::string& fileDigest) const;

  // Report bodies in arrival order (also appended, one per line, to dataDir/reports.jsonl).
  std::vector<std::string> reportBodies() const;
  // Waits until at least `count` reports arrived or the timeout passed; true if they did.
  bool waitForReports(size_t count, std::chrono::milliseconds timeout) const;

  // Fault injection; each replaces the setting for requests that arrive later.
  void setDelayMs(int ms);
  void setGrantChannelZero(bool on);
  void setGrantNoChannels(bool on);
  void setAlwaysWaitOthers(bool on);
  void addFault(const FaultRule& rule);
  // Reads "KIND:ACTION[:NTH[:TIMES[:RETCODE]]]" (the --fault option), KIND one of control,
  // data, addchannel, speedtest, sink, report, any; ACTION one of refuse, notjson, http500,
  // close, stall. False for anything else.
  static bool parseFaultRule(const std::string& text, FaultRule& rule);
  void clearFaults();  // rules and the three switches above, and the delay

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
