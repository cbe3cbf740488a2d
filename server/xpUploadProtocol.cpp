/*
 * Answers the three upload commands by checking the request, changing the upload's state in the
 * store and building the JSON reply. control() derives a ukeyid from user, digest and size, and
 * opens or resumes the upload under it; addChannel() and data() then find the upload by that id
 * and require the same user. While a data body is still arriving, advanceEarly() may hash its
 * block ahead, and data() uses that result only if it still fits. An upload's fields are read and
 * changed under its mutex, and its generation number tells work begun before a restart of the
 * upload from current work.
 */
#include "server/xpUploadProtocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xpJson.h"
#include "common/xpSHA1.h"
#include "server/xpServerText.h"

namespace {

constexpr int64_t kBlock = xpUploadStore::kBlockSize;
using Answer = xpServerAnswer;
using Server = xpReferenceServer;

Answer refusal(int retcode, const std::string& msg) { return Answer::refusal(retcode, msg); }
Answer ok(xpJson::object members) { return Answer::ok(std::move(members)); }

// `len` is set by HMAC to 32 for SHA-256, which gives 64 hex characters.
std::string hmacHex(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
  return toHex(out, len);
}

// With `zeroIds` the channels go out as id 0 but keep their real offsets; data() refuses id 0 as
// no such channel.
xpJson channelList(const std::vector<std::pair<int, int64_t>>& channels, bool zeroIds) {
  xpJson::array out;
  for (const auto& c : channels)
    out.push_back(xpJson(xpJson::object{{"id", zeroIds ? 0 : c.first},
                                        {"offset", static_cast<long long>(c.second)}}));
  return xpJson(std::move(out));
}

}  // namespace

xpUploadProtocol::xpUploadProtocol(const xpReferenceServer::Options& options, std::string secret,
                                   xpUploadStore& store, xpFaultPlan& faults,
                                   xpRequestJournal& journal)
    : options_(options),
      secret_(std::move(secret)),
      store_(store),
      faults_(faults),
      journal_(journal) {}

// The key depends only on the secret, the user and the digest, so control() recomputes it and no
// issued key has to be stored.
std::string xpUploadProtocol::uploadKey(const std::string& secret, int64_t uin,
                                        const std::string& digest) {
  return hmacHex(secret, std::to_string(uin) + ":" + toHex(digest));
}

// The same user, digest and size give the same id, which is how a repeated control request reaches
// the upload it began earlier. The "ukeyid:" prefix keeps these messages apart from those of
// uploadKey(), which start with the number. The id is the first 32 hex characters, 128 bits.
std::string xpUploadProtocol::ukeyidFor(int64_t uin, const std::string& digest,
                                        int64_t size) const {
  return hmacHex(secret_,
                 "ukeyid:" + std::to_string(uin) + ":" + toHex(digest) + ":" + std::to_string(size))
      .substr(0, 32);
}

// Only `uin` is handed back; the other parameters must be present and well formed but are not used
// further. `uin` may have been written even when the result is false.
bool xpUploadProtocol::checkCommonQuery(const httplib::Request& req, int64_t& uin) const {
  int64_t appid = 0, reqid = 0;
  return xpParseInt64(req.get_param_value("uin"), uin) &&
         xpParseInt64(req.get_param_value("appid"), appid) && appid >= 0 &&
         xpParseInt64(req.get_param_value("reqid"), reqid) && reqid >= 0 &&
         req.has_param("nettype") && req.has_param("qua") &&
         (req.get_param_value("flag") == "0" || req.get_param_value("flag") == "1");
}

// Checks run from cheap to costly, and nothing is stored or opened before the upload key has
// matched. The answer then takes one of three ways: the file is already stored, it came whole in
// this request, or an upload is opened and channels are granted.
xpServerAnswer xpUploadProtocol::control(const httplib::Request& req, const xpMultipartForm& form,
                                         const char* path) {
  int64_t uin = 0, size = 0;
  const std::string digest = xpBlockVerifier::normalizeDigest(req.get_param_value("filesha"));
  const std::string_view* jsonText = form.get("jsoncreate");
  // The limit of 2^40 bytes also keeps the block arithmetic below far from overflow.
  if (!checkCommonQuery(req, uin) || digest.empty() ||
      !xpParseInt64(req.get_param_value("filesize"), size) || size < 0 ||
      size > (int64_t(1) << 40) || !jsonText)
    return refusal(Server::kRetMalformed, "bad control query");
  std::string err;
  const xpJson create = xpJson::parse(std::string(*jsonText), &err);
  const xpJson& blocks = create["blocks"];
  int64_t n = 0;
  if (!create.isObject() || !create["addchannel"].isNumber() || !blocks.isArray() ||
      !create["channelcount"].isNumber() || !create["ex"].isString() ||
      !xpIsDecimal(create["ftntoken"].stringValue(), 10) || !create["uploadkey"].isString())
    return refusal(Server::kRetMalformed, "bad jsoncreate");
  // Rounds up, so kBlock + 1 bytes make two blocks. An empty file still has one block, of length
  // 0, so that there is a state to compare with the digest.
  const int64_t expectBlocks = size == 0 ? 1 : (size + kBlock - 1) / kBlock;
  if (static_cast<int64_t>(blocks.arrayItems().size()) != expectBlocks)
    return refusal(Server::kRetMalformed, "block list does not match the file size");
  std::vector<std::string> states;
  states.reserve(static_cast<size_t>(expectBlocks));
  for (const auto& b : blocks.arrayItems()) {
    int64_t off = 0, len = 0;
    // Entries must follow each other without gap, overlap or repeat, because the list index later
    // serves as the block number. For a size of 2 * kBlock + 5 the third entry must have offset 2
    // * kBlock and size 5. The state is 20 raw bytes, not hex.
    if (!xpJsonInt(b["offset"], off) || !xpJsonInt(b["size"], len) || off != n * kBlock ||
        len != std::min<int64_t>(kBlock, size - off) || b["sha"].stringValue().size() != 20)
      return refusal(Server::kRetMalformed, "bad block entry");
    states.push_back(b["sha"].stringValue());
    ++n;
  }
  // data() checks the last block against the digest instead of its listed state, so the two have
  // to agree.
  if (states.back() != digest)
    return refusal(Server::kRetMalformed, "last block is not the digest");

  const std::string expectKey = uploadKey(secret_, uin, digest);
  const std::string& key = create["uploadkey"].stringValue();
  // CRYPTO_memcmp takes the same time wherever the keys differ, but it needs equal lengths; the
  // size test in front keeps it from reading past the shorter one.
  if (key.size() != expectKey.size() ||
      CRYPTO_memcmp(key.data(), expectKey.data(), key.size()) != 0)
    return refusal(Server::kRetBadKey, "upload key refused");

  journal_.notePath(digest, path);
  const std::string ukeyid = ukeyidFor(uin, digest, size);
  auto instant = [&] {
    return ok({{"ukeyid", ukeyid}, {"ex", ""}, {"uploadstate", 2}, {"flowstate", 0}});
  };
  // The stored file is looked up by digest and size alone, so a file uploaded by one user
  // completes at once for another.
  if (store_.hasComplete(digest, size)) return instant();
  // Only a file smaller than one block can come whole in the control request; for a larger one the
  // field is ignored and the block upload follows.
  if (const std::string_view* bytes = form.get("data"); bytes && size < kBlock) {
    if (static_cast<int64_t>(bytes->size()) != size)
      return refusal(Server::kRetBadLength, "data is not the file's size");
    // The store names the file after the digest without hashing it, so the content must be proved
    // here first.
    if (xpBlockVerifier::sha1(bytes->data(), bytes->size()) != digest)
      return refusal(Server::kRetBlockMismatch, "data does not match filesha");
    if (!store_.storeWholeFile(digest, *bytes)) return refusal(Server::kRetStorage, "cannot store");
    return instant();
  }

  auto up = store_.obtain(ukeyid, uin, size, digest);
  std::lock_guard<std::mutex> lock(up->mu);
  // Keeps the progress when the block states are the same as before, and otherwise starts over
  // under a new generation. It has to run before the grant, which shares out the blocks not yet
  // marked done.
  if (!store_.prepare(*up, states)) return refusal(Server::kRetStorage, "cannot open upload");
  up->lastPath = path;
  if (up->complete) return instant();
  const xpFaultPlan::GrantSwitches f = faults_.switches();
  const int count = std::min(options_.firstGrantChannels, options_.maxChannels);
  auto channels = store_.grantChannels(*up, count);
  // Taken from the ukeyid, so opening the upload again yields the same value and packets of a
  // client already sending are not refused as stale.
  if (up->ex.empty()) up->ex = ukeyid.substr(0, 8);
  // This fault empties only the answer; the store has already made the grant.
  if (f.noChannels) channels.clear();
  return ok({{"ukeyid", ukeyid},
             {"ex", up->ex},
             {"uploadstate", 1},
             {"flowstate", 0},
             {"uploadeddatalen", static_cast<long long>(up->verifiedBytes)},
             {"speedlimit", 0},
             {"channels", channelList(channels, f.channelZero)}});
}

// Offers further channels of an open upload. A finished upload is no error here: it gets an empty
// channel list.
xpServerAnswer xpUploadProtocol::addChannel(const httplib::Request& req,
                                            const xpMultipartForm& form) {
  int64_t uin = 0;
  const std::string_view* jsonText = form.get("jsonaddchannel");
  if (!checkCommonQuery(req, uin) || !jsonText) return refusal(Server::kRetMalformed, "bad query");
  const xpJson j = xpJson::parse(std::string(*jsonText), nullptr);
  int64_t want = 0;
  if (!j.isObject() || !xpJsonInt(j["channelcount"], want) || !j["ukeyid"].isString() ||
      !xpIsDecimal(j["ftntoken"].stringValue(), 10))
    return refusal(Server::kRetMalformed, "bad jsonaddchannel");
  auto up = store_.find(j["ukeyid"].stringValue());
  // Another user's ukeyid gets the same answer as one that does not exist.
  if (!up || up->uin != uin) return refusal(Server::kRetUnknownUpload, "unknown ukeyid");
  std::lock_guard<std::mutex> lock(up->mu);
  if (!up->initialized && !up->complete)
    return refusal(Server::kRetUnknownUpload, "upload not open");
  const xpFaultPlan::GrantSwitches f = faults_.switches();
  // With the no-channels fault nothing is split either: blocks handed to channels the client
  // never heard of would leave the upload waiting for them forever.
  std::vector<std::pair<int, int64_t>> added;
  // `want` is the wished total, not an increment: with 2 channels open, a request for 4 adds
  // channels 3 and 4 at most. Fewer are added when no share has two missing blocks left to split.
  // Clamping before the cast keeps a huge number from being cut to a wrong int.
  if (!up->complete && up->channelCount > 0 && !f.noChannels)
    added = store_.addChannels(
        *up, static_cast<int>(std::clamp<int64_t>(want, 1, options_.maxChannels)));
  return ok({{"ukeyid", up->ukeyid},
             {"finalchannelcount", up->channelCount},
             {"ex", up->ex},
             {"flowstate", 0},
             {"speedlimit", 0},
             {"channels", channelList(added, f.channelZero)}});
}

// Works in three steps: under the lock it checks the packet and copies what it needs, without the
// lock it verifies and writes the block, and under the lock again it marks the block done and
// picks the channel's next one.
xpServerAnswer xpUploadProtocol::data(const httplib::Request& req, const xpMultipartForm& form,
                                      int64_t& offsetOut, const std::string& body,
                                      EarlyBlock& early) {
  int64_t uin = 0;
  const std::string_view* jsonText = form.get("json");
  const std::string_view* bytes = form.get("data");
  if (!checkCommonQuery(req, uin) || !jsonText || !bytes)
    return refusal(Server::kRetMalformed, "bad data query");
  const xpJson j = xpJson::parse(std::string(*jsonText), nullptr);
  int64_t channel = 0, offset = 0;
  if (!j.isObject() || !xpJsonInt(j["channel"]["id"], channel) ||
      !xpJsonInt(j["channel"]["offset"], offset) || !j["ex"].isString() ||
      !j["ukeyid"].isString() || !xpIsDecimal(j["ftntoken"].stringValue(), 10))
    return refusal(Server::kRetMalformed, "bad json");
  // Set before the remaining checks, so the caller has the offset even when the packet is refused
  // below.
  offsetOut = offset;
  auto up = store_.find(j["ukeyid"].stringValue());
  if (!up || up->uin != uin) return refusal(Server::kRetUnknownUpload, "unknown ukeyid");
  const bool alwaysWait = faults_.switches().alwaysWaitOthers;
  // The caller must hold the upload's mutex, because looking for the next block may move blocks
  // from another channel to this one. State 2 means the file is complete, 1 names the next block,
  // and 3 means there is none for this channel now, or that the always-wait fault is on.
  auto answerFor = [&](xpUploadStore::Upload& u, int ch) {
    if (u.complete) return ok({{"uploadstate", 2}});
    const int64_t next = store_.nextForChannel(u, ch);
    if (alwaysWait || next < 0) return ok({{"uploadstate", 3}});
    return ok(
        {{"uploadstate", 1},
         {"flowstate", 0},
         {"channel", xpJson(xpJson::object{{"id", ch}, {"offset", static_cast<long long>(next)}})},
         {"ex", u.ex}});
  };

  int64_t block = 0, len = 0;
  uint64_t generation = 0;
  std::shared_ptr<const std::vector<std::string>> states;
  std::shared_ptr<xpUploadStore::FileHandle> part;
  std::string digest;
  {
    std::lock_guard<std::mutex> lock(up->mu);
    // Must come before the next test: finishing an upload clears `initialized`, and a late or
    // repeated packet should learn that the file is complete.
    if (up->complete) return answerFor(*up, static_cast<int>(channel));
    if (!up->initialized) return refusal(Server::kRetUnknownUpload, "upload not open");
    // Done marks loaded from disk are hashed again before they count; otherwise a damaged block
    // could be acknowledged below without its data being stored.
    store_.recheck(*up);
    if (channel < 1 || channel > up->channelCount)
      return refusal(Server::kRetBadPosition, "no such channel");
    // The maximum with 1 admits offset 0 for an empty file, whose single block has no bytes.
    if (offset < 0 || offset % kBlock != 0 || offset >= std::max<int64_t>(up->size, 1))
      return refusal(Server::kRetBadPosition, "offset is not a block of this file");
    const std::string& ex = j["ex"].stringValue();
    if (!ex.empty() && ex != up->ex) return refusal(Server::kRetBadPosition, "stale ex");
    block = offset / kBlock;
    len = std::min<int64_t>(kBlock, up->size - offset);
    if (static_cast<int64_t>(bytes->size()) != len)
      return refusal(Server::kRetBadLength, "data is not the block's length");
    // A block sent twice is acknowledged without hashing or writing it again.
    if (up->done[block]) return answerFor(*up, static_cast<int>(channel));
    // The shared pointers keep this generation's states and descriptor alive after the lock is
    // released, even if control() restarts the upload or another channel finishes it meanwhile.
    generation = up->generation;
    states = up->states;
    part = up->part;
    digest = up->digest;
  }

  // The expensive part runs unlocked so that the channels of one upload verify in parallel.
  // Usually the block was hashed while it arrived; that work counts only if it was done for
  // this very upload generation, offset and bytes.
  const std::string empty;
  // The state before the first block is empty. The named string makes both choices existing
  // objects, so `prev` refers to one without a copy.
  const std::string& prev = block == 0 ? empty : (*states)[block - 1];
  const bool last = block + 1 == static_cast<int64_t>(states->size());
  const std::string& expected = last ? digest : (*states)[block];
  // Comparing the addresses shows that the complete parse found the data field at the very place
  // where early hashing began.
  const bool streamed = early.started && !early.gaveUp && early.upload == up &&
                        early.generation == generation && early.offset == offset &&
                        bytes->data() == body.data() + early.dataStart;
  const bool good =
      streamed ? early.stream.finish(bytes->data(), last, expected)
      : last
          ? xpBlockVerifier::verifyLastBlock(prev, offset, bytes->data(), bytes->size(), expected)
          : xpBlockVerifier::verifyBlock(prev, offset, bytes->data(), bytes->size(), expected);
  if (!good) return refusal(Server::kRetBlockMismatch, "block does not match its state");
  size_t written = 0;
  while (written < bytes->size()) {
    // pwrite() takes an explicit offset, so channels can write through one descriptor without
    // disturbing each other's position. A short write continues at offset + written.
    ssize_t w = ::pwrite(part->fd, bytes->data() + written, bytes->size() - written,
                         static_cast<off_t>(offset + written));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return refusal(Server::kRetStorage, "cannot write block");
    written += static_cast<size_t>(w);
  }

  std::lock_guard<std::mutex> lock(up->mu);
  // If the upload was restarted meanwhile, the bytes went to the old part file and must not mark a
  // block of the new one. If it is complete, its files are already given back. In both cases the
  // answer still follows from the current state. Marking the last missing block also finishes the
  // file, which can fail.
  if (up->generation == generation && !up->complete && !store_.markDone(*up, block, len))
    return refusal(Server::kRetStorage, "cannot complete the file");
  return answerFor(*up, static_cast<int>(channel));
}

// Called again as the body grows. Until hashing starts, each call parses the prefix afresh; after
// that it only feeds the stream. Giving up is final for the request.
void xpUploadProtocol::advanceEarly(EarlyBlock& e, const std::string& body, const std::string& type,
                                    int64_t uin) {
  if (e.gaveUp) return;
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
    if (prefix.openName() != "data") return;  // not that far yet
    const std::string_view* jsonText = prefix.get("json");
    const xpJson j = jsonText ? xpJson::parse(std::string(*jsonText), nullptr) : xpJson();
    int64_t channel = 0, offset = 0;
    // Assumes failure in advance, so the early returns below need no cleanup; the flag is cleared
    // once the stream has begun.
    e.gaveUp = true;
    if (!xpJsonInt(j["channel"]["id"], channel) || !xpJsonInt(j["channel"]["offset"], offset))
      return;
    auto up = store_.find(j["ukeyid"].stringValue());
    if (!up || up->uin != uin) return;
    std::string previous;
    size_t len = 0;
    {
      std::lock_guard<std::mutex> lock(up->mu);
      // Cases that need a refusal, a recheck or no hashing are left to data(). An empty file also
      // ends here, since offset 0 is not below its size.
      if (!up->initialized || up->complete || up->needsRecheck || channel < 1 ||
          channel > up->channelCount || offset < 0 || offset % kBlock != 0 || offset >= up->size ||
          up->done[offset / kBlock])
        return;
      const int64_t block = offset / kBlock;
      len = static_cast<size_t>(std::min<int64_t>(kBlock, up->size - offset));
      // Copied, because a restart may replace the list of states once the lock is released.
      if (block > 0) previous = (*up->states)[block - 1];
      e.generation = up->generation;
    }
    if (!e.stream.begin(previous, static_cast<uint64_t>(offset), len)) return;
    e.gaveUp = false;
    e.started = true;
    e.offset = offset;
    e.upload = std::move(up);
    // Kept as an offset, not a pointer, since the body's buffer may move as it grows.
    e.dataStart = prefix.openStart();
  }
  // Passes the content from its start each time, not just the new piece: with dataStart 900 and
  // 5000 bytes received, that is 4100 bytes. The tail may already hold part of the closing
  // boundary; the block's true length was given to begin().
  if (body.size() > e.dataStart)
    e.stream.advance(body.data() + e.dataStart, body.size() - e.dataStart);
}
