// What the reference server reads out of an upload request, on hostile input: the multipart
// form, the JSON of its "jsoncreate" / "jsonaddchannel" / "json" fields, the digest of the
// query and the block check of the "data" field. No crash or overread (ASan), and the checks
// must agree with themselves: a block verified piece by piece as it arrives gets the same
// verdict as the whole block at once, and a digest reads the same as raw bytes and as hex.
// Input: the "filesha" value, a newline, the Content-Type, a newline, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/xpJson.h"
#include "common/xpSHA1.h"
#include "server/xpBlockVerifier.h"
#include "server/xpMultipartForm.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string field(const xpMultipartForm& form, std::string_view name) {
  const std::string_view* value = form.get(name);
  return value ? std::string(*value) : std::string();
}

// The members the server's handlers read, the way they read them.
void readJsonFields(const xpMultipartForm& form) {
  std::string err;
  const xpJson create = xpJson::parse(field(form, "jsoncreate"), &err);
  for (const xpJson& block : create["blocks"].arrayItems()) {
    (void)block["offset"].numberValue();
    (void)block["size"].numberValue();
    (void)block["sha"].stringValue().size();
  }
  (void)create["ftntoken"].stringValue();
  (void)create["uploadkey"].isString();
  const xpJson add = xpJson::parse(field(form, "jsonaddchannel"), nullptr);
  (void)add["channelcount"].numberValue();
  (void)add["ukeyid"].stringValue();
  const xpJson data = xpJson::parse(field(form, "json"), nullptr);
  (void)data["channel"]["id"].numberValue();
  (void)data["channel"]["offset"].numberValue();
  (void)data["ex"].isString();
}

// The data field as one block of a file: its previous state is the digest the query named
// (empty for block 0), its place in the file follows from the digest's first byte.
void verifyBlock(const std::string& digest, const std::string& bytes) {
  const uint64_t prior = digest.empty() ? 0 : uint64_t(uint8_t(digest[0])) * 64;
  const std::string& previous = digest;
  const std::string expected = bytes.size() >= 20 ? bytes.substr(0, 20) : digest;
  for (const bool last : {false, true}) {
    const bool whole =
        last ? xpBlockVerifier::verifyLastBlock(previous, prior, bytes.data(), bytes.size(),
                                                expected)
             : xpBlockVerifier::verifyBlock(previous, prior, bytes.data(), bytes.size(), expected);
    xpBlockVerifier::Stream stream;
    bool streamed = stream.begin(previous, prior, bytes.size());
    if (streamed) {
      // Arrives in uneven pieces, as a TLS connection delivers it.
      for (size_t have = 0; have < bytes.size(); have += 1 + have / 3) {
        stream.advance(bytes.data(), have);
      }
      streamed = stream.finish(bytes.data(), last, expected);
    }
    check(streamed == whole);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl1 = input.find('\n');
  if (nl1 == std::string::npos) return 0;
  const size_t nl2 = input.find('\n', nl1 + 1);
  if (nl2 == std::string::npos) return 0;
  const std::string filesha = input.substr(0, nl1);
  const std::string type = input.substr(nl1 + 1, nl2 - nl1 - 1);
  const std::string body = input.substr(nl2 + 1);

  const std::string digest = xpBlockVerifier::normalizeDigest(filesha);
  check(digest.empty() || digest.size() == 20);
  if (digest.size() == 20) {
    check(xpBlockVerifier::normalizeDigest(toHex(digest)) == digest);
  }
  check(xpBlockVerifier::fromHex(toHex(filesha)) == filesha);

  xpMultipartForm form;
  if (!form.parse(type, body)) return 0;
  readJsonFields(form);
  if (const std::string_view* bytes = form.get("data")) {
    verifyBlock(digest, std::string(*bytes));
  }
  return 0;
}
