/*
 * Builds the protocol's requests by hand, posts them as multipart forms over verified TLS and
 * returns the parsed answers. A typical upload runs control to announce the file, then data or
 * runChannel with the ukeyid and channel, and addChannel to ask for more channels. The query and
 * JSON builders are static, so tests can also alter a packet and send it through post or postJson.
 */
#include "support/xpServerTestClient.h"

#include <random>

#include "server/xpBlockVerifier.h"

xpTestFile xpTestFile::make(size_t size, uint32_t seed) {
  xpTestFile f;
  f.bytes.resize(size);
  // The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
  // bytes and digest on every platform.
  std::mt19937 rng(seed);
  for (auto& c : f.bytes) c = static_cast<char>(rng());
  f.states = xpBlockVerifier::blockStates(f.bytes.data(), f.bytes.size());
  return f;
}

xpServerTestClient::xpServerTestClient(const xpReferenceServer& server) : server_(server) {
  // Port and CA path are read once here, so the client stays tied to the values the server had at
  // construction.
  client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", server.httpsPort());
  client_->enable_server_certificate_verification(true);
  client_->set_ca_cert_path(server.caPemPath().c_str());
  client_->set_connection_timeout(std::chrono::seconds(5));
  client_->set_read_timeout(std::chrono::seconds(20));
  client_->set_write_timeout(std::chrono::seconds(20));
}

std::string xpServerTestClient::urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes from 0x80 up non-negative, which both isalnum and the
  // table index require. A space becomes %20 and byte 0xE9 becomes %E9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string xpServerTestClient::query(
    const std::string& cmd, int64_t uin,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string q = "cmd=" + cmd + "&uin=" + std::to_string(uin) + "&appid=7";
  // Only values are encoded; names, like cmd, go in as given and must already be fit for a URL.
  for (const auto& kv : extra) q += "&" + kv.first + "=" + urlEncode(kv.second);
  return q + "&nettype=1&qua=" + urlEncode("test qua") + "&reqid=1&flag=1";
}

std::string xpServerTestClient::jsonCreate(const xpTestFile& file, const std::string& key) {
  xpJson::array blocks;
  for (size_t i = 0; i < file.states.size(); ++i) {
    // Blocks start at multiples of kBlock and the last one takes the remainder: 600000 bytes give
    // offset 0 with size 524288 and offset 524288 with size 75712.
    const int64_t off = static_cast<int64_t>(i) * kBlock;
    blocks.push_back(xpJson(xpJson::object{
        {"offset", static_cast<long long>(off)},
        {"sha", file.states[i]},
        {"size", static_cast<long long>(std::min<int64_t>(kBlock, file.size() - off))}}));
  }
  return xpJson(xpJson::object{{"addchannel", 1},
                               {"blocks", xpJson(std::move(blocks))},
                               {"channelcount", 4},
                               {"ex", "host ex"},
                               {"ftntoken", "16777343"},
                               {"uploadkey", key}})
      .dump();
}

httplib::Result xpServerTestClient::post(
    const std::string& pathAndQuery,
    const std::vector<std::pair<std::string, std::string>>& fields) {
  httplib::MultipartFormDataItems items;
  // The two empty strings are file name and content type, so each part is a plain form field.
  for (const auto& f : fields) items.push_back({f.first, f.second, "", ""});
  return client_->Post(pathAndQuery.c_str(), items);
}

xpJson xpServerTestClient::postJson(
    const std::string& pathAndQuery,
    const std::vector<std::pair<std::string, std::string>>& fields) {
  auto res = post(pathAndQuery, fields);
  // The result must be tested first, as a failed transport leaves no response whose body could be
  // read.
  if (!res) return xpJson();
  return xpJson::parse(res->body, nullptr);
}

xpJson xpServerTestClient::control(int64_t uin, const xpTestFile& file,
                                   const ControlOptions& options) {
  // An empty key is replaced by the one the server derives for this user and digest; to test a
  // wrong key, pass any other non-empty text.
  const std::string key =
      options.key.empty() ? server_.uploadKey(uin, file.digest()) : options.key;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"jsoncreate", jsonCreate(file, key)}};
  // The comparison is strict: a file of exactly 524288 bytes is not carried here and has to go
  // through data packets, even when withData is set.
  if (options.withData && file.size() < kBlock) fields.emplace_back("data", file.bytes);
  const std::string path =
      options.testPath ? xpReferenceServer::kPathTest : xpReferenceServer::kPathV1;
  return postJson(path + ("?" + query("247160", uin,
                                      {{"filesha", file.digest()},
                                       {"filesize", std::to_string(file.size())}})),
                  fields);
}

xpJson xpServerTestClient::addChannel(int64_t uin, const std::string& ukeyid, int count) {
  const std::string json = xpJson(xpJson::object{{"channelcount", count},
                                                 {"ftntoken", "16777343"},
                                                 {"ukeyid", ukeyid}})
                               .dump();
  return postJson(std::string(xpReferenceServer::kPathV1) + "?" + query("247162", uin),
                  {{"jsonaddchannel", json}});
}

std::string xpServerTestClient::dataPath(int64_t uin) {
  return std::string(xpReferenceServer::kPathV1) + "?" + query("247161", uin);
}

std::string xpServerTestClient::dataJson(int64_t channel, int64_t offset,
                                         const std::string& ukeyid, const std::string& ex) {
  return xpJson(xpJson::object{{"channel", xpJson(xpJson::object{
                                               {"id", static_cast<long long>(channel)},
                                               {"offset", static_cast<long long>(offset)}})},
                               {"ex", ex},
                               {"ftntoken", "16777343"},
                               {"ukeyid", ukeyid}})
      .dump();
}

xpJson xpServerTestClient::data(int64_t uin, const std::string& ukeyid, int64_t channel,
                                int64_t offset, const xpTestFile& file,
                                const std::string* bytes, const std::string& ex) {
  // Given bytes replace the block but not the stated offset, so a test can send contents that do
  // not match the announced hash. Otherwise the slice is cut at the file's end: offset 524288 of
  // 600000 bytes yields 75712. An offset beyond the end makes substr throw.
  const std::string block =
      bytes ? *bytes
            : file.bytes.substr(static_cast<size_t>(offset),
                                static_cast<size_t>(std::min<int64_t>(kBlock, file.size() - offset)));
  return postJson(dataPath(uin),
                  {{"json", dataJson(channel, offset, ukeyid, ex)}, {"data", block}});
}

xpJson xpServerTestClient::runChannel(int64_t uin, const std::string& ukeyid, int64_t channel,
                                      int64_t offset, const xpTestFile& file) {
  xpJson last;
  std::string ex;
  // Bounded: a channel never needs more packets than the file has blocks.
  for (int64_t n = 0; n <= file.size() / kBlock + 1; ++n) {
    last = data(uin, ukeyid, channel, offset, file, nullptr, ex);
    // A non-zero retcode ends the run just as upload states 2 and 3 do, so callers must look at
    // the answer to tell which it was.
    if (last["retcode"].intValue() != 0 || last["uploadstate"].intValue() == 2 ||
        last["uploadstate"].intValue() == 3)
      return last;
    // The server picks the next block: its offset and ex are fed into the following packet, so
    // nothing is computed locally.
    offset = last["channel"]["offset"].int64Value();
    ex = last["ex"].stringValue();
  }
  return last;
}
