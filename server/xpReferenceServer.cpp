/*
 * Runs an HTTPS upload server and an optional plain HTTP report server, with faults that can be
 * injected into their answers. A control request registers a file's block states and grants
 * channels, data requests bring blocks that are verified and written, and further channels can be
 * added on the way. Each upload request is counted, read in full or cut off, answered by a fault
 * or by its command, then recorded and sent. Handlers run on several threads and share the upload
 * store, the fault settings and the records, each under its own lock. start() must succeed before
 * requests are served, and stop() ends waits before joining threads.
 */
#include "server/xpReferenceServer.h"

#include <cstdlib>

#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "common/xpJson.h"
#include "server/xpBlockVerifier.h"
#include "server/xpMultipartForm.h"
#include "server/xpTlsIdentity.h"
#include "server/xpUploadStore.h"

namespace {

using Command = xpReferenceServer::Command;
using FaultAction = xpReferenceServer::FaultAction;
constexpr int64_t kBlock = xpUploadStore::kBlockSize;
// The slot for Any is the last one, which is why countAndMatch reads it as counts_[kCommandKinds -
// 1].
constexpr size_t kCommandKinds = static_cast<size_t>(Command::Any) + 1;

// The whole text must be consumed, so "12x", "+5" and " 5" fail, as does a value beyond 64 bits.
// On failure out may still have been changed: "12x" leaves 12 in it.
bool parseInt64(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Checks the form without converting, so leading zeros are accepted and no value can overflow.
bool isDecimal(const std::string& text, size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A JSON number that is an exact integer (offsets, ids): fractions and huge values fail.
bool jsonInt(const xpJson& v, int64_t& out) {
  if (!v.isNumber()) return false;
  const double d = v.numberValue();
  // Written as a negated range so that NaN fails as well. The limit lies just below 2^53, where a
  // double still holds each integer exactly.
  if (!(d >= -9.0e15 && d <= 9.0e15)) return false;
  out = v.int64Value();
  // A fraction does not survive the round trip: 1.5 becomes 1, which differs from it.
  return static_cast<double>(out) == d;
}

// HMAC-SHA256 as hex text, 64 characters long. It is used both for upload keys and for upload ids,
// whose messages differ by the "ukeyid:" prefix.
std::string hmacHex(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
  return xpBlockVerifier::toHex(std::string(reinterpret_cast<char*>(out), len));
}

// Where the pre-routing handler keeps a multipart request's Content-Type (see start()).
constexpr const char* kMultipartHeader = "X-Xp-Multipart-Type";

struct Answer {
  int status = 200;
  std::string body;
  int retcode = 0;
  // Has a meaning only when faulted is set; send() tests both together.
  FaultAction fault = FaultAction::Refuse;
  bool faulted = false;      // NotJson, Http500, CloseConnection or Stall
  bool closeAfter = false;   // write the answer, then drop the connection
};

// The refusal travels in the JSON body while the HTTP status stays 200, unless the caller changes
// it as handleUpload does for 413.
Answer refusal(int retcode, const std::string& msg) {
  Answer a;
  a.retcode = retcode;
  a.body = xpJson(xpJson::object{{"retcode", retcode}, {"retmsg", msg}}).dump();
  return a;
}

Answer ok(xpJson::object members) {
  // Set after the caller's members were built, so a success carries retcode 0 whatever they
  // contain.
  members["retcode"] = 0;
  members["retmsg"] = "";
  Answer a;
  a.body = xpJson(std::move(members)).dump();
  return a;
}

// A data packet's block being verified while its body still arrives (see advanceEarly).
struct EarlyBlock {
  // With both flags false the packet's headers are still being awaited. started means that pieces
  // are being hashed, and gaveUp means that data() has to verify the block from the beginning.
  bool started = false;
  bool gaveUp = false;
  size_t dataStart = 0;  // offset of the "data" content in the body
  int64_t offset = -1;
  // The upload's generation when hashing began; data() discards the early work if it has changed
  // since.
  uint64_t generation = 0;
  // Sharing ownership keeps the upload object alive while the body arrives, so comparing pointers
  // in data() identifies the same upload.
  std::shared_ptr<xpUploadStore::Upload> upload;
  xpBlockVerifier::Stream stream;
};

// Each pair is a channel id and the offset of its next block. With zeroIds the offsets stay real
// and the ids are all sent as 0.
xpJson channelList(const std::vector<std::pair<int, int64_t>>& channels, bool zeroIds) {
  xpJson::array out;
  for (const auto& c : channels)
    out.push_back(xpJson(xpJson::object{{"id", zeroIds ? 0 : c.first},
                                        {"offset", static_cast<long long>(c.second)}}));
  return xpJson(std::move(out));
}

}  // namespace

class xpReferenceServer::Impl {
 public:
  // Initialisation follows declaration order: options_ is ready before faults_ copies from it, and
  // faults_ before ruleBase_ takes its size. Reordering those members would break this.
  explicit Impl(Options o)
      : options_(std::move(o)), faults_(options_.faults), ruleBase_(faults_.rules.size(), 0) {}

  bool start(std::string* error);
  void stop();

  // Constant after start().
  Options options_;
  std::string dataDir_;
  // True only for a temporary directory made by start(); stop() deletes the directory in that case
  // and leaves a configured one alone.
  bool ownsDataDir_ = false;
  std::string caPemPath_, caPem_;
  // Key of the HMACs behind upload keys and upload ids. With another secret, earlier keys are
  // refused and the same file gets a different ukeyid.
  std::string secret_;
  std::unique_ptr<xpUploadStore> store_;
  std::unique_ptr<httplib::SSLServer> https_;
  std::unique_ptr<httplib::Server> reports_;
  std::thread httpsThread_, reportThread_;
  int httpsPort_ = 0, reportPort_ = 0;

  // Locks: faultMu_, recordMu_ and stopMu_ are leaves, each held only to read or change
  // its own members; an upload's mutex (xpUploadStore) may be held while faultMu_ is taken,
  // never the reverse.
  // Faults: guarded by faultMu_.
  mutable std::mutex faultMu_;
  FaultSettings faults_;
  std::vector<uint64_t> ruleBase_;    // kind count when each rule was added
  uint64_t counts_[kCommandKinds] = {};

  // Records: guarded by recordMu_.
  mutable std::mutex recordMu_;
  // Notified when reportBodies_ grows; waitForReports() waits on it with recordMu_.
  mutable std::condition_variable reportCv_;
  std::vector<RequestRecord> log_;
  // Number of data requests per block offset, refused and repeated ones included, as long as their
  // offset could be read.
  std::map<int64_t, int> dataPerOffset_;
  std::map<std::string, std::string> pathByDigest_;
  std::vector<std::string> reportBodies_;

  // Stop signal for stalls and delays: guarded by stopMu_.
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;

  void waitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(stopMu_);
    // Testing stopping_ in the predicate makes a wait that starts after stop() end immediately, so
    // shutting down does not have to sit out a long stall.
    stopCv_.wait_for(lock, d, [this] { return stopping_; });
  }

  // Counts the request and returns the fault that hits it, if any.
  // Counts the request; returns whether a fault rule hits it, with the rule, the delay and
  // the stall limit in force.
  bool countAndMatch(Command kind, FaultRule& hit, int& delayMs,
                     std::chrono::milliseconds* stallLimit = nullptr);
  // The answer a fault rule makes; a stall waits here first.
  Answer faultAnswer(const FaultRule& rule, std::chrono::milliseconds stallLimit) {
    if (rule.action == FaultAction::Refuse) return refusal(rule.retcode, "injected refusal");
    // The caller must not hold a lock here, since the wait can last for the whole stall limit.
    // After it, send() treats the answer like a dropped connection.
    if (rule.action == FaultAction::Stall) waitFor(stallLimit);
    Answer a;
    a.faulted = true;
    a.fault = rule.action;
    return a;
  }
  void handleUpload(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader, const char* path);
  void handleSink(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader);
  void handleReport(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);
  void send(httplib::Response& res, const Answer& a);
  void record(Command kind, const std::string& path, int64_t offset, int retcode);

  // The id depends on nothing but the secret, the user number, the digest and the size, so a
  // client that repeats its control request reaches the same upload and can resume it. It is cut
  // to 32 of the 64 hex digits.
  std::string ukeyidFor(int64_t uin, const std::string& digest, int64_t size) const {
    return hmacHex(secret_, "ukeyid:" + std::to_string(uin) + ":" +
                                        xpBlockVerifier::toHex(digest) + ":" +
                                        std::to_string(size))
        .substr(0, 32);
  }
  bool checkCommonQuery(const httplib::Request& req, int64_t& uin) const;
  Answer control(const httplib::Request& req, const xpMultipartForm& form, const char* path);
  Answer addChannel(const httplib::Request& req, const xpMultipartForm& form);
  Answer data(const httplib::Request& req, const xpMultipartForm& form, int64_t& offset,
              const std::string& body, EarlyBlock& early);
  void advanceEarly(EarlyBlock& early, const std::string& body, const std::string& type,
                    int64_t uin);
  void logLine(const char* what, const std::string& path, int retcode) const {
    if (options_.verbose) std::fprintf(stderr, "xpupload-server: %s %s retcode=%d\n", what,
                                       path.c_str(), retcode);
  }
};

bool xpReferenceServer::Impl::countAndMatch(Command kind, FaultRule& hit, int& delayMs,
                                            std::chrono::milliseconds* stallLimit) {
  std::lock_guard<std::mutex> lock(faultMu_);
  // An unknown command counts under Any only, once.
  const uint64_t n = ++counts_[static_cast<size_t>(kind)];
  // A data request raises two counters, its own and Any's, so rules of either sort can be measured
  // against their own count.
  if (kind != Command::Any) ++counts_[static_cast<size_t>(Command::Any)];
  delayMs = faults_.delayMs;
  if (stallLimit) *stallLimit = faults_.stallLimit;
  for (size_t i = 0; i < faults_.rules.size(); ++i) {
    const FaultRule& r = faults_.rules[i];
    // A rule for Any applies to all kinds; another rule applies to its own kind alone.
    if (r.command != kind && r.command != Command::Any) continue;
    // Requests of the rule's kind seen since the rule was added, this one included.
    const uint64_t seen =
        (r.command == Command::Any ? counts_[kCommandKinds - 1] : n) - ruleBase_[i];
    const uint64_t first = static_cast<uint64_t>(std::max(1, r.nth));
    // The rule is active for a window of `times` requests starting with the nth: nth 2 and times 3
    // hit the second, third and fourth request since it was added.
    if (seen >= first && seen < first + static_cast<uint64_t>(std::max(1, r.times))) {
      // The first rule in order of adding wins. Rules after it still see their counts advance,
      // because these come from the shared counters and not from hits.
      hit = r;
      return true;
    }
  }
  return false;
}

void xpReferenceServer::Impl::record(Command kind, const std::string& path, int64_t offset,
                                     int retcode) {
  std::lock_guard<std::mutex> lock(recordMu_);
  log_.push_back(RequestRecord{kind, path, offset, retcode});
  // An offset of -1 marks a request that was refused before its offset could be read; it goes into
  // the log but not into this map.
  if (kind == Command::Data && offset >= 0) dataPerOffset_[offset]++;
}

void xpReferenceServer::Impl::send(httplib::Response& res, const Answer& a) {
  // Leaves the body empty; the error handler installed in start() skips status 500 so that it
  // stays that way.
  if (a.faulted && a.fault == FaultAction::Http500) {
    res.status = 500;
    res.body.clear();
    return;
  }
  if (a.faulted && a.fault == FaultAction::NotJson) {
    res.status = 200;
    res.set_content("<html><body>upstream busy</body></html>", "text/html");
    return;
  }
  res.status = a.status;
  if (a.faulted || a.closeAfter) {
    // A content provider that fails makes the server drop the connection: after writing
    // the answer (closeAfter), or after the status line and headers only (the close fault).
    auto body = std::make_shared<std::string>(a.faulted ? std::string(64, ' ') : a.body);
    const bool writeIt = !a.faulted;
    // The provider is called after this function has returned, so the lambda shares ownership of
    // the body. The announced length is the full size in both cases; for the close fault those 64
    // bytes are promised and never written.
    res.set_content_provider(body->size(), "application/json",
                             [body, writeIt](size_t off, size_t len, httplib::DataSink& sink) {
                               if (writeIt) sink.write(body->data() + off, len);
                               return false;
                             });
    return;
  }
  res.set_content(a.body, "application/json");
}

// Checks the parameters that all upload commands have in common and passes back uin. An absent
// parameter reads as empty text, which parseInt64 refuses, so no separate presence test is needed
// for the numeric ones.
bool xpReferenceServer::Impl::checkCommonQuery(const httplib::Request& req, int64_t& uin) const {
  int64_t appid = 0, reqid = 0;
  return parseInt64(req.get_param_value("uin"), uin) &&
         parseInt64(req.get_param_value("appid"), appid) && appid >= 0 &&
         parseInt64(req.get_param_value("reqid"), reqid) && reqid >= 0 &&
         req.has_param("nettype") && req.has_param("qua") &&
         (req.get_param_value("flag") == "0" || req.get_param_value("flag") == "1");
}

void xpReferenceServer::Impl::handleUpload(const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader,
                                           const char* path) {
  // Any stands for an unrecognised command until one of the tests below matches.
  Command kind = Command::Any;
  const std::string cmd = req.get_param_value("cmd");
  if (cmd == "247160") kind = Command::Control;
  else if (cmd == "247161") kind = Command::Data;
  else if (cmd == "247162") kind = Command::AddChannel;
  else if (cmd.empty() && req.get_param_value("method") == "uploadspeed") kind = Command::SpeedTest;

  FaultRule rule;
  int delayMs = 0;
  std::chrono::milliseconds stallLimit{0};
  // Counting comes before the body is read, so rules follow the order in which requests begin and
  // not the order in which their bodies finish. The rule found here is applied later, after the
  // body.
  const bool hit = countAndMatch(kind, rule, delayMs, &stallLimit);

  // Read the whole body before anything is decided; only packets with fields keep it.
  const bool keep = kind != Command::SpeedTest && kind != Command::Any;
  const size_t bound =
      kind == Command::Control ? options_.maxControlBodyBytes : options_.maxBodyBytes;
  std::string body;
  if (keep) {
    // Reserving spares repeated reallocation of a large body. The announced length is capped at
    // the bound, so a huge Content-Length cannot cause a huge allocation, and an absent one just
    // skips the step.
    int64_t announced = 0;
    if (parseInt64(req.get_header_value("Content-Length"), announced) && announced > 0)
      body.reserve(static_cast<size_t>(std::min<int64_t>(announced, static_cast<int64_t>(bound))));
  }
  const std::string multipartType = req.get_header_value(kMultipartHeader);
  EarlyBlock early;
  int64_t queryUin = 0;
  // Early hashing is for data packets with a readable uin; for all others this turns each
  // advanceEarly() call into an immediate return.
  early.gaveUp = kind != Command::Data || !parseInt64(req.get_param_value("uin"), queryUin);
  // Each kind has its own bound, and httplib checks only Content-Length against the largest.
  // Past the bound the rest is read and dropped, up to a few MiB more, so that the client
  // (still sending) reads the refusal instead of a reset connection.
  bool tooLarge = false;
  size_t received = 0;
  const bool readOk = reader([&](const char* data, size_t len) {
    received += len;
    tooLarge = tooLarge || received > bound;
    // Returning false makes the reader stop. With a bound of 1 MiB, for instance, up to 9 MiB are
    // taken in, and the bytes past the first 1 MiB are thrown away.
    if (tooLarge) return received <= bound + (8u << 20);
    if (keep) body.append(data, len);
    // Called after each append with the whole body so far. The append may have moved the buffer,
    // so no pointer into it may be kept from one call to the next.
    advanceEarly(early, body, multipartType, queryUin);
    return true;
  });
  xpMultipartForm form;
  // The fields are views into body, so body must not change from here on.
  const bool formOk = keep && form.parse(multipartType, body);

  Answer answer;
  int64_t offset = -1;
  // This has to come before the plain !readOk case, because an oversized body also makes the
  // reader fail once the callback gives up.
  if (tooLarge || (!readOk && res.status == 413)) {
    answer = refusal(xpReferenceServer::kRetTooLarge, "body too large");
    answer.status = 413;
    answer.closeAfter = true;  // the rest of the body is still unread
  } else if (!readOk) {
    answer = refusal(xpReferenceServer::kRetMalformed, "unreadable body");
    answer.closeAfter = true;
  } else if (hit) {
    // An injected fault replaces the command completely: the form is not looked at and the store
    // is not touched, so a client can repeat the request afterwards.
    answer = faultAnswer(rule, stallLimit);
  } else if (kind == Command::Any) {
    answer = refusal(xpReferenceServer::kRetUnknownCommand, "unknown command");
  } else if (keep && !formOk) {
    answer = refusal(xpReferenceServer::kRetMalformed, "malformed multipart form");
  } else if (kind == Command::SpeedTest) {
    answer = ok({});
  } else if (kind == Command::Control) {
    answer = control(req, form, path);
  } else if (kind == Command::AddChannel) {
    answer = addChannel(req, form);
  } else {
    answer = data(req, form, offset, body, early);
  }
  // The delay comes after the work, when the upload's mutex has been released again, so a slow
  // answer does not hold up the other channels of that upload.
  if (delayMs > 0) waitFor(std::chrono::milliseconds(delayMs));
  // Recorded before sending, so a client that has its answer can rely on finding the request in
  // the log.
  record(kind, path, offset, answer.retcode);
  logLine(cmd.empty() ? "speedtest" : cmd.c_str(), path, answer.retcode);
  send(res, answer);
}

// Opens or resumes an upload. The request is checked from cheap to costly: query, JSON shape,
// block list, then the upload key. Only after that is the store consulted, which leads to an
// instant success, a small file stored directly, or a grant of channels.
Answer xpReferenceServer::Impl::control(const httplib::Request& req, const xpMultipartForm& form,
                                        const char* path) {
  int64_t uin = 0, size = 0;
  const std::string digest = xpBlockVerifier::normalizeDigest(req.get_param_value("filesha"));
  const std::string_view* jsonText = form.get("jsoncreate");
  if (!checkCommonQuery(req, uin) || digest.empty() ||
      !parseInt64(req.get_param_value("filesize"), size) || size < 0 ||
      size > (int64_t(1) << 40) || !jsonText)
    return refusal(kRetMalformed, "bad control query");
  std::string err;
  const xpJson create = xpJson::parse(std::string(*jsonText), &err);
  const xpJson& blocks = create["blocks"];
  int64_t n = 0;
  if (!create.isObject() || !create["addchannel"].isNumber() || !blocks.isArray() ||
      !create["channelcount"].isNumber() || !create["ex"].isString() ||
      !isDecimal(create["ftntoken"].stringValue(), 10) || !create["uploadkey"].isString())
    return refusal(kRetMalformed, "bad jsoncreate");
  // Rounds up to whole blocks: 524288 bytes need one entry and 524289 need two. An empty file
  // still has one entry, which holds its digest.
  const int64_t expectBlocks = size == 0 ? 1 : (size + kBlock - 1) / kBlock;
  if (static_cast<int64_t>(blocks.arrayItems().size()) != expectBlocks)
    return refusal(kRetMalformed, "block list does not match the file size");
  std::vector<std::string> states;
  states.reserve(static_cast<size_t>(expectBlocks));
  for (const auto& b : blocks.arrayItems()) {
    int64_t off = 0, len = 0;
    // Entries must be in order, without gaps and of the exact length. For a file of 600000 bytes
    // they are offset 0 with 524288 bytes and offset 524288 with 75712 bytes. The state is carried
    // as a string of 20 bytes, not as hex text.
    if (!jsonInt(b["offset"], off) || !jsonInt(b["size"], len) || off != n * kBlock ||
        len != std::min<int64_t>(kBlock, size - off) || b["sha"].stringValue().size() != 20)
      return refusal(kRetMalformed, "bad block entry");
    states.push_back(b["sha"].stringValue());
    ++n;
  }
  // The final entry is the file's digest and not a chaining value; data() relies on this when it
  // treats the last block separately.
  if (states.back() != digest) return refusal(kRetMalformed, "last block is not the digest");

  // Must be built exactly as uploadKey() builds it, from the decimal uin, a colon and the hex
  // digest, or clients' keys stop matching.
  const std::string expectKey = hmacHex(secret_, std::to_string(uin) + ":" +
                                                             xpBlockVerifier::toHex(digest));
  const std::string& key = create["uploadkey"].stringValue();
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths are compared
  // first. Its running time does not depend on where the keys differ.
  if (key.size() != expectKey.size() ||
      CRYPTO_memcmp(key.data(), expectKey.data(), key.size()) != 0)
    return refusal(kRetBadKey, "upload key refused");

  {
    std::lock_guard<std::mutex> lock(recordMu_);
    pathByDigest_[digest] = path;
  }
  const std::string ukeyid = ukeyidFor(uin, digest, size);
  // The answer for a file that is already stored: state 2, with no channels and an empty ex, as no
  // data packets are to follow.
  auto instant = [&] {
    return ok({{"ukeyid", ukeyid}, {"ex", ""}, {"uploadstate", 2}, {"flowstate", 0}});
  };
  if (store_->hasComplete(digest, size)) return instant();
  // A file smaller than one block may come inside the control request, which saves the data round
  // trips. Without a "data" field it takes the normal path through channels.
  if (const std::string_view* bytes = form.get("data"); bytes && size < kBlock) {
    if (static_cast<int64_t>(bytes->size()) != size)
      return refusal(kRetBadLength, "data is not the file's size");
    // Checked against the announced digest before storing, since the store files the bytes under
    // that digest.
    if (xpBlockVerifier::sha1(bytes->data(), bytes->size()) != digest)
      return refusal(kRetBlockMismatch, "data does not match filesha");
    if (!store_->storeWholeFile(digest, *bytes)) return refusal(kRetStorage, "cannot store");
    return instant();
  }

  // The id is the same for a repeated request, so this can return an upload that is already under
  // way.
  auto up = store_->obtain(ukeyid, uin, size, digest);
  std::lock_guard<std::mutex> lock(up->mu);
  if (!store_->prepare(*up, states)) return refusal(kRetStorage, "cannot open upload");
  up->lastPath = path;
  // Another request may have completed the file after hasComplete() was asked; under the upload's
  // mutex the answer is definite.
  if (up->complete) return instant();
  FaultSettings f;
  {
    // faultMu_ is taken while the upload's mutex is held, which is the permitted order. The
    // switches are copied so that both come from one moment.
    std::lock_guard<std::mutex> flock(faultMu_);
    f.grantChannelZero = faults_.grantChannelZero;
    f.grantNoChannels = faults_.grantNoChannels;
  }
  // The first grant is limited by both settings; a client asks for more through addChannel().
  const int count = std::min(options_.firstGrantChannels, options_.maxChannels);
  auto channels = store_->grantChannels(*up, count);
  // Assigned once and then kept, so a resumed upload has the same ex as before. data() refuses a
  // packet that carries a different one.
  if (up->ex.empty()) up->ex = ukeyid.substr(0, 8);
  // Empties the answer after the grant was made, so the client sees an open upload without any
  // channel to send on.
  if (f.grantNoChannels) channels.clear();
  return ok({{"ukeyid", ukeyid},
             {"ex", up->ex},
             {"uploadstate", 1},
             {"flowstate", 0},
             {"uploadeddatalen", static_cast<long long>(up->verifiedBytes)},
             {"speedlimit", 0},
             {"channels", channelList(channels, f.grantChannelZero)}});
}

// Grants further channels on an upload that a control request has opened. The answer lists just
// the added ones, together with the new total.
Answer xpReferenceServer::Impl::addChannel(const httplib::Request& req, const xpMultipartForm& form) {
  int64_t uin = 0;
  const std::string_view* jsonText = form.get("jsonaddchannel");
  if (!checkCommonQuery(req, uin) || !jsonText) return refusal(kRetMalformed, "bad query");
  const xpJson j = xpJson::parse(std::string(*jsonText), nullptr);
  int64_t want = 0;
  if (!j.isObject() || !jsonInt(j["channelcount"], want) || !j["ukeyid"].isString() ||
      !isDecimal(j["ftntoken"].stringValue(), 10))
    return refusal(kRetMalformed, "bad jsonaddchannel");
  auto up = store_->find(j["ukeyid"].stringValue());
  // An upload of another user gets the same refusal as an id that does not exist.
  if (!up || up->uin != uin) return refusal(kRetUnknownUpload, "unknown ukeyid");
  std::lock_guard<std::mutex> lock(up->mu);
  if (!up->initialized && !up->complete) return refusal(kRetUnknownUpload, "upload not open");
  bool zero, none;
  {
    std::lock_guard<std::mutex> flock(faultMu_);
    zero = faults_.grantChannelZero;
    none = faults_.grantNoChannels;
  }
  // With the no-channels fault nothing is split either: blocks handed to channels the client
  // never heard of would leave the upload waiting for them forever.
  std::vector<std::pair<int, int64_t>> added;
  // The wish is clamped to 1 up to maxChannels: 0 or a negative count asks for one channel.
  // Nothing is added to a finished upload or to one without a first grant, and the list in the
  // answer is then empty.
  if (!up->complete && up->channelCount > 0 && !none)
    added = store_->addChannels(
        *up, static_cast<int>(std::clamp<int64_t>(want, 1, options_.maxChannels)));
  return ok({{"ukeyid", up->ukeyid},
             {"finalchannelcount", up->channelCount},
             {"ex", up->ex},
             {"flowstate", 0},
             {"speedlimit", 0},
             {"channels", channelList(added, zero)}});
}

// Takes one block: position and length are checked under the upload's mutex, hashing and writing
// run without it, and the result is entered under it again. The generation number ties the two
// locked parts together.
Answer xpReferenceServer::Impl::data(const httplib::Request& req, const xpMultipartForm& form,
                                     int64_t& offsetOut, const std::string& body,
                                     EarlyBlock& early) {
  int64_t uin = 0;
  const std::string_view* jsonText = form.get("json");
  const std::string_view* bytes = form.get("data");
  if (!checkCommonQuery(req, uin) || !jsonText || !bytes)
    return refusal(kRetMalformed, "bad data query");
  const xpJson j = xpJson::parse(std::string(*jsonText), nullptr);
  int64_t channel = 0, offset = 0;
  if (!j.isObject() || !jsonInt(j["channel"]["id"], channel) ||
      !jsonInt(j["channel"]["offset"], offset) || !j["ex"].isString() ||
      !j["ukeyid"].isString() || !isDecimal(j["ftntoken"].stringValue(), 10))
    return refusal(kRetMalformed, "bad json");
  // Passed out before the remaining checks, so that packets refused further down are still
  // recorded under their offset.
  offsetOut = offset;
  auto up = store_->find(j["ukeyid"].stringValue());
  if (!up || up->uin != uin) return refusal(kRetUnknownUpload, "unknown ukeyid");
  bool alwaysWait;
  {
    std::lock_guard<std::mutex> flock(faultMu_);
    alwaysWait = faults_.alwaysWaitOthers;
  }
  // Must be called with the upload's mutex held. State 2 means the file is complete, 3 that this
  // channel has no block to send now, and 1 names the channel's next block.
  auto answerFor = [&](xpUploadStore::Upload& u, int ch) {
    if (u.complete) return ok({{"uploadstate", 2}});
    const int64_t next = store_->nextForChannel(u, ch);
    if (alwaysWait || next < 0) return ok({{"uploadstate", 3}});
    return ok({{"uploadstate", 1},
               {"flowstate", 0},
               {"channel", xpJson(xpJson::object{{"id", ch},
                                                 {"offset", static_cast<long long>(next)}})},
               {"ex", u.ex}});
  };

  // These locals carry everything that the unlocked part needs. The shared pointers keep the state
  // list and the file handle alive even if the upload gets new ones in the meantime.
  int64_t block = 0, len = 0;
  uint64_t generation = 0;
  std::shared_ptr<const std::vector<std::string>> states;
  std::shared_ptr<xpUploadStore::FileHandle> part;
  std::string digest;
  {
    std::lock_guard<std::mutex> lock(up->mu);
    // A late packet for a finished file is answered with success before its position is examined,
    // so a resend after a lost answer does no harm.
    if (up->complete) return answerFor(*up, static_cast<int>(channel));
    if (!up->initialized) return refusal(kRetUnknownUpload, "upload not open");
    // Has to precede the checks below, which read the block flags, the generation and the state
    // list.
    store_->recheck(*up);
    // Channel ids start at 1, so id 0 from the channel-zero fault is refused here when a client
    // sends it back.
    if (channel < 1 || channel > up->channelCount)
      return refusal(kRetBadPosition, "no such channel");
    // The maximum with 1 admits offset 0 of an empty file, whose single block has length 0. Beyond
    // that the offset must be a multiple of 524288 inside the file.
    if (offset < 0 || offset % kBlock != 0 || offset >= std::max<int64_t>(up->size, 1))
      return refusal(kRetBadPosition, "offset is not a block of this file");
    const std::string& ex = j["ex"].stringValue();
    // An empty ex is accepted; a nonempty one must match the upload's current value.
    if (!ex.empty() && ex != up->ex) return refusal(kRetBadPosition, "stale ex");
    block = offset / kBlock;
    // All blocks but the last are full: with a size of 600000, offset 524288 gives 75712.
    len = std::min<int64_t>(kBlock, up->size - offset);
    if (static_cast<int64_t>(bytes->size()) != len)
      return refusal(kRetBadLength, "data is not the block's length");
    // A block sent twice is neither hashed nor written again; the client is just told how to go
    // on.
    if (up->done[block]) return answerFor(*up, static_cast<int>(channel));
    generation = up->generation;
    states = up->states;
    part = up->part;
    digest = up->digest;
  }

  // The expensive part runs unlocked so that the channels of one upload verify in parallel.
  // Usually the block was hashed while it arrived; that work counts only if it was done for
  // this very upload generation, offset and bytes.
  const std::string empty;
  // Block 0 starts from the SHA-1 initial value, which the verifier takes as an empty state. The
  // named empty string lets prev be a plain reference, without a copy or a temporary.
  const std::string& prev = block == 0 ? empty : (*states)[block - 1];
  const bool last = block + 1 == static_cast<int64_t>(states->size());
  // The state list ends with the digest, so the last block is checked through the padding and the
  // others against a chaining value.
  const std::string& expected = last ? digest : (*states)[block];
  const bool streamed = early.started && !early.gaveUp && early.upload == up &&
                        early.generation == generation && early.offset == offset &&
                        bytes->data() == body.data() + early.dataStart;
  // Both ways give the same verdict. With the stream, what is left is the part not yet compressed;
  // without it the whole block is hashed here.
  const bool good =
      streamed ? early.stream.finish(bytes->data(), last, expected)
      : last   ? xpBlockVerifier::verifyLastBlock(prev, offset, bytes->data(), bytes->size(),
                                                  expected)
               : xpBlockVerifier::verifyBlock(prev, offset, bytes->data(), bytes->size(),
                                              expected);
  if (!good) return refusal(kRetBlockMismatch, "block does not match its state");
  // pwrite may write less than asked, so the loop continues at the remaining bytes. It takes its
  // position as an argument and does not move the file offset, which lets several channels share
  // one descriptor.
  size_t written = 0;
  while (written < bytes->size()) {
    ssize_t w = ::pwrite(part->fd, bytes->data() + written, bytes->size() - written,
                         static_cast<off_t>(offset + written));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return refusal(kRetStorage, "cannot write block");
    written += static_cast<size_t>(w);
  }

  std::lock_guard<std::mutex> lock(up->mu);
  // If the generation changed while the lock was released, the block is not marked, as the flags
  // now belong to a newer state of the upload. The client is still told what to send next.
  if (up->generation == generation && !up->complete &&
      !store_->markDone(*up, block, len))
    return refusal(kRetStorage, "cannot complete the file");
  return answerFor(*up, static_cast<int>(channel));
}

// Starts hashing a data packet's block as soon as its "json" field and the header of its
// "data" field have arrived, and hashes each piece as it comes, so that verification
// overlaps the transfer. Anything unexpected just gives up: data() then verifies the whole
// block itself and gives the refusal, if any.
void xpReferenceServer::Impl::advanceEarly(EarlyBlock& e, const std::string& body,
                                           const std::string& type, int64_t uin) {
  if (e.gaveUp) return;
  // Until hashing starts, each new chunk parses the short prefix again from its beginning, which
  // keeps no parser state between calls.
  if (!e.started) {
    // The json field and the data header fit in the first few kilobytes.
    if (body.size() > 65536) {
      e.gaveUp = true;
      return;
    }
    xpMultipartForm prefix;
    if (!prefix.parsePrefix(type, body)) {
      e.gaveUp = true;
      return;
    }
    // Once the "data" part is open, a "json" part placed before it is complete and can be read. If
    // it comes later in the body, the lookup below finds nothing and the early path ends.
    if (prefix.openName() != "data") return;  // not that far yet
    const std::string_view* jsonText = prefix.get("json");
    const xpJson j = jsonText ? xpJson::parse(std::string(*jsonText), nullptr) : xpJson();
    int64_t channel = 0, offset = 0;
    // Set in advance so that each return below leaves the early path switched off; it is cleared
    // again when everything has succeeded.
    e.gaveUp = true;
    if (!jsonInt(j["channel"]["id"], channel) || !jsonInt(j["channel"]["offset"], offset)) return;
    auto up = store_->find(j["ukeyid"].stringValue());
    if (!up || up->uin != uin) return;
    std::string previous;
    size_t len = 0;
    {
      std::lock_guard<std::mutex> lock(up->mu);
      // These are the conditions under which data() would refuse the block, skip it or change the
      // upload first. An empty file is left out as well, since no offset lies below a size of 0.
      if (!up->initialized || up->complete || up->needsRecheck || channel < 1 ||
          channel > up->channelCount || offset < 0 || offset % kBlock != 0 ||
          offset >= up->size || up->done[offset / kBlock])
        return;
      const int64_t block = offset / kBlock;
      len = static_cast<size_t>(std::min<int64_t>(kBlock, up->size - offset));
      // Copied while locked, because the lock is gone by the time the stream begins from it.
      if (block > 0) previous = (*up->states)[block - 1];
      e.generation = up->generation;
    }
    if (!e.stream.begin(previous, static_cast<uint64_t>(offset), len)) return;
    e.gaveUp = false;
    e.started = true;
    e.offset = offset;
    e.upload = std::move(up);
    // An offset and not a pointer, because body may be reallocated as it grows.
    e.dataStart = prefix.openStart();
  }
  // Also runs in the call that started the stream, so content that came along with the headers is
  // hashed at once. The stream knows how far it got, and its own length limit ignores the
  // delimiter that follows the block.
  if (body.size() > e.dataStart)
    e.stream.advance(body.data() + e.dataStart, body.size() - e.dataStart);
}

// Reads an upload and throws it away, answering success unless a rule hits. A read failure takes
// precedence over the fault.
void xpReferenceServer::Impl::handleSink(const httplib::Request&, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
  FaultRule rule;
  int delayMs = 0;
  std::chrono::milliseconds stallLimit{0};
  const bool hit = countAndMatch(Command::Sink, rule, delayMs, &stallLimit);
  const bool readOk = reader([](const char*, size_t) { return true; });
  const Answer a = !readOk ? refusal(kRetMalformed, "unreadable body")
                   : hit   ? faultAnswer(rule, stallLimit)
                           : ok({});
  record(Command::Sink, kSinkPath, -1, a.retcode);
  send(res, a);
}

void xpReferenceServer::Impl::handleReport(const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
  // Read here rather than by httplib, which would not bound a chunked body.
  std::string body;
  const bool readOk = reader([&](const char* data, size_t len) {
    body.append(data, len);
    // A body of exactly maxBodyBytes is accepted; the first chunk that takes it beyond the limit
    // stops the reader.
    return body.size() <= options_.maxBodyBytes;
  });
  if (!readOk) {
    record(Command::Report, kReportPath, -1, kRetTooLarge);
    Answer a = refusal(kRetTooLarge, "report body too large or cut short");
    a.closeAfter = true;
    send(res, a);
    return;
  }
  FaultRule rule;
  int delayMs = 0;
  std::chrono::milliseconds stallLimit{0};
  if (countAndMatch(Command::Report, rule, delayMs, &stallLimit)) {
    const Answer a = faultAnswer(rule, stallLimit);  // the report is not kept
    record(Command::Report, kReportPath, -1, a.retcode);
    send(res, a);
    return;
  }
  // Checked after the faults, so a rule for reports also hits requests with an unknown op.
  if (req.get_param_value("op") != "all") {
    record(Command::Report, kReportPath, -1, kRetUnknownCommand);
    send(res, refusal(kRetUnknownCommand, "unknown op"));
    return;
  }
  // One line per report: compact JSON when the body parses, else the text as a JSON string.
  std::string err;
  xpJson parsed = xpJson::parse(body, &err);
  const std::string line = err.empty() ? parsed.dump() : xpJson(body).dump();
  {
    // One lock covers the list, the file and the log, so concurrent reports appear in the same
    // order in all three and their lines do not mix.
    std::lock_guard<std::mutex> lock(recordMu_);
    reportBodies_.push_back(body);
    std::ofstream(dataDir_ + "/reports.jsonl", std::ios::app) << line << '\n';
    log_.push_back(RequestRecord{Command::Report, kReportPath, -1, 0});
  }
  // Sent after the lock is released, so a woken waitForReports() can take it without blocking on
  // this thread.
  reportCv_.notify_all();
  send(res, ok({}));
}

// Prepares the data directory, the store, the secret and TLS, then binds the ports and finally
// starts the threads. Any failure returns at once and leaves what was made so far to stop(), which
// the public start() then calls.
bool xpReferenceServer::Impl::start(std::string* error) {
  auto fail = [error](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  dataDir_ = options_.dataDir;
  if (dataDir_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/xpupload-server-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and tmpl
    // holds the real name afterwards.
    if (!::mkdtemp(&tmpl[0])) return fail("cannot create a data directory");
    dataDir_ = tmpl;
    ownsDataDir_ = true;
  }
  store_ = std::make_unique<xpUploadStore>(dataDir_);
  std::string err;
  if (!store_->open(&err)) return fail(err);
  // A configured secret wins; otherwise the one kept in the data directory is used, so keys remain
  // valid when a server is started again on the same directory.
  secret_ = options_.secret.empty() ? dataDirSecret(dataDir_, true) : options_.secret;
  if (secret_.empty()) return fail("cannot read or create " + dataDir_ + "/secret");

  // One file name is enough to choose this branch; if the pair does not work, the is_valid() test
  // below reports it.
  if (!options_.certFile.empty() || !options_.keyFile.empty()) {
    https_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(),
                                                  options_.keyFile.c_str());
  } else {
    xpTlsIdentity id;
    if (!xpTlsIdentity::generate(id, &err)) return fail(err);
    // The CA certificate is written out so that clients can be told to trust it. The two empty
    // paths stand where the server certificate and key files would be named.
    caPemPath_ = options_.caPemPath.empty() ? dataDir_ + "/ca.pem" : options_.caPemPath;
    caPem_ = id.caCertPem;
    if (!id.writeFiles(caPemPath_, "", "", &err)) return fail(err);
    // A memory BIO reads the PEM text in place without copying, so id must outlive both BIOs, as
    // it does within this block.
    BIO* certBio = BIO_new_mem_buf(id.serverCertPem.data(), static_cast<int>(id.serverCertPem.size()));
    BIO* keyBio = BIO_new_mem_buf(id.serverKeyPem.data(), static_cast<int>(id.serverKeyPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    // If either object could not be read, https_ stays null and the common test below turns that
    // into an error.
    if (cert && key) https_ = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);  // the TLS context holds its own references
    EVP_PKEY_free(key);
  }
  if (!https_ || !https_->is_valid()) return fail("cannot set up TLS with the certificate");

  const int threads = std::max(4, options_.threadCount);
  auto configure = [&](httplib::Server& s) {
    // Each server gets a pool of its own, so busy uploads cannot use up the threads that take
    // reports. The count is captured by value because the factory runs after start() has moved on.
    s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // Clients send many blocks over one connection; a small limit would force a new TLS handshake
    // every few packets.
    s.set_keep_alive_max_count(1000000);
    s.set_keep_alive_timeout(5);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    s.set_tcp_nodelay(true);
    // httplib's own check sees only Content-Length; the handlers apply the bound per kind.
    s.set_payload_max_length(std::max(options_.maxBodyBytes, options_.maxControlBodyBytes));
    // Errors httplib answers itself (unknown path, bad request line) still carry a retcode;
    // a 500 stays bare, since that is what the 500 fault means.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // Leaves alone any answer that already has a body or a content provider, such as a 413
      // refusal written by handleUpload.
      if (res.status == 500 || !res.body.empty() || res.content_length_ > 0) return;
      const int rc = res.status == 413 ? kRetTooLarge : kRetMalformed;
      res.set_content(xpJson(xpJson::object{{"retcode", rc}, {"retmsg", "bad request"}}).dump(),
                      "application/json");
    });
  };
  configure(*https_);
  // httplib parses a multipart body itself, copying it byte by byte, whenever the request
  // says multipart/form-data; hiding the type makes it hand over the raw body, which
  // xpMultipartForm splits in place. The Request is a mutable object httplib passes as
  // const, so changing its headers here is well defined.
  https_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto it = headers.find("Content-Type");
    if (it != headers.end()) {
      // The value is copied first, because erasing the entry invalidates the iterator.
      std::string type = it->second;
      headers.erase(it);
      headers.emplace("Content-Type", "application/octet-stream");
      headers.emplace(kMultipartHeader, std::move(type));
    }
    // Unhandled tells httplib to go on with normal routing.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Both paths behave alike; the path is passed on so that the log and pathUsedFor() can tell
  // which one a client used.
  for (const char* path : {kPathV1, kPathTest}) {
    https_->Post(path, [this, path](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
      handleUpload(req, res, reader, path);
    });
  }
  https_->Post(kSinkPath, [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    handleSink(req, res, reader);
  });

  auto bind = [&](httplib::Server& s, int port) {
    // Port 0 or below asks the system for a free port, and the number actually bound is returned.
    // Failure gives -1, which the callers catch by testing for values up to 0.
    if (port > 0) return s.bind_to_port(options_.bindAddress, port) ? port : -1;
    return s.bind_to_any_port(options_.bindAddress);
  };
  auto run = [&](httplib::Server& s, std::thread& t) {
    // The thread holds a reference to the server, so the server object must live until the thread
    // has been joined in stop().
    t = std::thread([&s] { s.listen_after_bind(); });
    // stop() before the accept loop runs would be lost, so wait (bounded) for it.
    for (int i = 0; i < 1000 && !s.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Still false if the server did not come up within 1000 waits of 5 ms, about five seconds.
    return s.is_running();
  };
  httpsPort_ = bind(*https_, options_.httpsPort);
  if (httpsPort_ <= 0) return fail("cannot bind the HTTPS port");
  // A negative port switches the report server off. Both ports are bound before either thread
  // starts, so a port in use is noticed while nothing is running yet.
  if (options_.reportPort >= 0) {
    reports_ = std::make_unique<httplib::Server>();
    configure(*reports_);
    reports_->Post(kReportPath, [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      handleReport(req, res, reader);
    });
    reportPort_ = bind(*reports_, options_.reportPort);
    if (reportPort_ <= 0) return fail("cannot bind the report port");
  }
  if (!run(*https_, httpsThread_)) return fail("HTTPS server did not start");
  if (reports_ && !run(*reports_, reportThread_)) return fail("report server did not start");
  return true;
}

void xpReferenceServer::Impl::stop() {
  {
    std::lock_guard<std::mutex> lock(stopMu_);
    // Must happen before the servers are stopped and joined: a handler sleeping in waitFor() would
    // otherwise hold up the join until its delay or stall had run out.
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (https_) https_->stop();
  if (reports_) reports_->stop();
  if (httpsThread_.joinable()) httpsThread_.join();
  if (reportThread_.joinable()) reportThread_.join();
  // The threads are joined by now, so no handler still writes into the directory. Clearing the
  // flag makes a second call harmless, which matters because the destructor calls stop() again.
  if (ownsDataDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
    ownsDataDir_ = false;
  }
}

// ---------------------------------------------------------------------------------------

xpReferenceServer::xpReferenceServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

xpReferenceServer::~xpReferenceServer() { stop(); }

bool xpReferenceServer::start(std::string* error) {
  if (!impl_->start(error)) {
    // Undoes a partial start, for example an HTTPS thread that is already running when the report
    // server fails, or a temporary directory.
    impl_->stop();
    return false;
  }
  return true;
}

void xpReferenceServer::stop() { impl_->stop(); }

int xpReferenceServer::httpsPort() const { return impl_->httpsPort_; }
int xpReferenceServer::reportPort() const { return impl_->reportPort_; }
std::string xpReferenceServer::caPemPath() const { return impl_->caPemPath_; }
std::string xpReferenceServer::caPem() const { return impl_->caPem_; }
std::string xpReferenceServer::dataDir() const { return impl_->dataDir_; }

std::string xpReferenceServer::uploadUrl(bool testPath) const {
  return "https://127.0.0.1:" + std::to_string(impl_->httpsPort_) + (testPath ? kPathTest : kPathV1);
}

// Computes the key that control() expects, for a digest given raw or as hex; both forms give the
// same key because the digest is normalised first.
std::string xpReferenceServer::uploadKey(const std::string& secret, int64_t uin,
                                         const std::string& fileDigest) {
  return hmacHex(secret, std::to_string(uin) + ":" +
                             xpBlockVerifier::toHex(xpBlockVerifier::normalizeDigest(fileDigest)));
}

// Returns the first line of the secret file. If there is none and create is set, it makes 32
// random bytes, stores them as 64 hex digits and returns those. An empty result means failure.
std::string xpReferenceServer::dataDirSecret(const std::string& dataDir, bool create) {
  const std::string path = dataDir + "/secret";
  std::string secret;
  if (std::ifstream in{path}; in && std::getline(in, secret) && !secret.empty()) return secret;
  if (!create) return "";
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  secret = xpBlockVerifier::toHex(std::string(reinterpret_cast<char*>(raw), sizeof raw));
  // O_EXCL: of two servers starting on one directory, both end up with the first's secret.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // EEXIST means that another process created the file in between, so its secret is read instead.
  // With create false the nested call cannot get here again, which limits the recursion to one
  // level.
  if (fd < 0) return errno == EEXIST ? dataDirSecret(dataDir, false) : "";
  const std::string line = secret + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  // A secret that was not written completely is not used, because a later start would read a
  // different one from the file.
  return ok ? secret : "";
}

std::string xpReferenceServer::uploadKey(int64_t uin, const std::string& fileDigest) const {
  return uploadKey(impl_->secret_, uin, fileDigest);
}

uint64_t xpReferenceServer::requestCount(Command command) const {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  return impl_->counts_[static_cast<size_t>(command)];
}

std::map<int64_t, int> xpReferenceServer::dataPacketsPerOffset() const {
  std::lock_guard<std::mutex> lock(impl_->recordMu_);
  return impl_->dataPerOffset_;
}

std::vector<xpReferenceServer::RequestRecord> xpReferenceServer::requestLog() const {
  std::lock_guard<std::mutex> lock(impl_->recordMu_);
  return impl_->log_;
}

std::string xpReferenceServer::pathUsedFor(const std::string& fileDigest) const {
  std::lock_guard<std::mutex> lock(impl_->recordMu_);
  // Entries are made when control() accepts an upload key, and a later request for the same digest
  // replaces the path. A digest that never got that far gives an empty string.
  auto it = impl_->pathByDigest_.find(xpBlockVerifier::normalizeDigest(fileDigest));
  return it == impl_->pathByDigest_.end() ? std::string() : it->second;
}

std::string xpReferenceServer::storedFilePath(const std::string& fileDigest) const {
  const std::string digest = xpBlockVerifier::normalizeDigest(fileDigest);
  if (digest.empty() || !impl_->store_) return "";
  const std::string path = impl_->store_->storePath(digest);
  // Looked up on disk at each call, so the path is returned only once the finished file is there
  // and readable.
  return ::access(path.c_str(), R_OK) == 0 ? path : "";
}

std::string xpReferenceServer::storedFileSha1(const std::string& fileDigest) const {
  const std::string path = storedFilePath(fileDigest);
  // Hashes the stored bytes again and does not rely on the name, so it reveals a file whose
  // content differs from its digest.
  return path.empty() ? "" : xpBlockVerifier::toHex(xpBlockVerifier::sha1OfFile(path));
}

int64_t xpReferenceServer::verifiedBytes(int64_t uin, const std::string& fileDigest) const {
  const std::string digest = xpBlockVerifier::normalizeDigest(fileDigest);
  if (!impl_->store_ || digest.empty()) return 0;
  for (const auto& up : impl_->store_->all()) {
    if (up->uin != uin || up->digest != digest) continue;
    std::lock_guard<std::mutex> lock(up->mu);
    // Brings the upload's record up to date before the count is read, as data() does before it
    // uses the flags.
    impl_->store_->recheck(*up);
    // A complete upload reports the full file size whatever the running count says.
    return up->complete ? up->size : up->verifiedBytes;
  }
  return 0;
}

std::vector<std::string> xpReferenceServer::reportBodies() const {
  std::lock_guard<std::mutex> lock(impl_->recordMu_);
  return impl_->reportBodies_;
}

bool xpReferenceServer::waitForReports(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->recordMu_);
  // The condition is tested first, so the call returns at once when enough reports are already
  // there. On timeout the result tells whether the count was reached by then.
  return impl_->reportCv_.wait_for(lock, timeout,
                                   [&] { return impl_->reportBodies_.size() >= count; });
}

void xpReferenceServer::setDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  impl_->faults_.delayMs = ms;
}
void xpReferenceServer::setGrantChannelZero(bool on) {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  impl_->faults_.grantChannelZero = on;
}
void xpReferenceServer::setGrantNoChannels(bool on) {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  impl_->faults_.grantNoChannels = on;
}
void xpReferenceServer::setAlwaysWaitOthers(bool on) {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  impl_->faults_.alwaysWaitOthers = on;
}
void xpReferenceServer::addFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  impl_->faults_.rules.push_back(rule);
  // Added in the same locked step as the rule, since countAndMatch pairs the two vectors by index.
  // With 4 requests of that kind counted so far, the fifth is the rule's first.
  impl_->ruleBase_.push_back(impl_->counts_[static_cast<size_t>(rule.command)]);
}
void xpReferenceServer::clearFaults() {
  std::lock_guard<std::mutex> lock(impl_->faultMu_);
  // The stall limit is carried over the reset. The request counters are not touched, so
  // requestCount() keeps its totals.
  const auto limit = impl_->faults_.stallLimit;
  impl_->faults_ = FaultSettings();
  impl_->faults_.stallLimit = limit;
  impl_->ruleBase_.clear();
}

bool xpReferenceServer::parseFaultRule(const std::string& text, FaultRule& rule) {
  static const std::pair<const char*, Command> kinds[] = {
      {"control", Command::Control},       {"data", Command::Data},
      {"addchannel", Command::AddChannel}, {"speedtest", Command::SpeedTest},
      {"sink", Command::Sink},             {"report", Command::Report},
      {"any", Command::Any}};
  static const std::pair<const char*, FaultAction> actions[] = {
      {"refuse", FaultAction::Refuse},   {"notjson", FaultAction::NotJson},
      {"http500", FaultAction::Http500}, {"close", FaultAction::CloseConnection},
      {"stall", FaultAction::Stall}};
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t colon = text.find(':', at);
    // With no colon left, npos is passed as the length and takes the rest, so "any:stall" gives
    // two parts. An empty part is kept and then fails to match or to parse.
    parts.push_back(text.substr(at, colon == std::string::npos ? colon : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 5) return false;
  FaultRule out;
  bool known = false;
  for (const auto& k : kinds)
    if (parts[0] == k.first) out.command = k.second, known = true;
  if (!known) return false;
  known = false;
  for (const auto& a : actions)
    if (parts[1] == a.first) out.action = a.second, known = true;
  if (!known) return false;
  int64_t n = 0;
  int* targets[] = {&out.nth, &out.times, &out.retcode};
  for (size_t i = 2; i < parts.size(); ++i) {
    // The numbers end up in int fields, so values outside 32 bits are refused before the narrowing
    // cast.
    if (!parseInt64(parts[i], n) || n < INT32_MIN || n > INT32_MAX) return false;
    *targets[i - 2] = static_cast<int>(n);
  }
  // Zero or negative positions and repeat counts are refused here, while retcode may be any 32-bit
  // value.
  if (out.nth < 1 || out.times < 1) return false;
  rule = out;
  return true;
}
