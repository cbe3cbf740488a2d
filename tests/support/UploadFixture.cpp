/*
 * Runs a reference server for each test and moves files through the library to it. A path becomes
 * a block state list through calcSHA, the list's last entry selects the upload key, and both go
 * into createTask; waitFinal then picks the result up from the delegate. server_ and serverDir_
 * are set in SetUp, so helpers that ask the server for a key or restart it work only after that.
 */
#include "support/UploadFixture.h"

#include <fstream>
#include <random>

#include <openssl/evp.h>

#include <memory>

#include "common/xpSHA1.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"

// Before C++17 a static constexpr member needs this definition outside the class once it is bound
// to a reference.
constexpr std::chrono::milliseconds UploadFixture::kLongWait;

xpReferenceServer::Options UploadFixture::serverOptions() {
  xpReferenceServer::Options options;
  options.dataDir = serverDir_;
  return options;
}

void UploadFixture::SetUp() {
  CoreFixture::SetUp();
  // Must be set before serverOptions() is called below, which copies it into dataDir.
  serverDir_ = dir_.filePath("server");
  server_ = std::make_unique<xpReferenceServer>(serverOptions());
  std::string error;
  ASSERT_TRUE(server_->start(&error)) << error;
  pointCoreAtServer();
}

void UploadFixture::TearDown() {
  CoreFixture::TearDown();
  if (server_) server_->stop();
}

void UploadFixture::pointCoreAtServer() {
  xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
  core->setUploadHost("127.0.0.1:" + std::to_string(server_->httpsPort()));
  core->setCAFile(server_->caPemPath());
  core->setReportHost("127.0.0.1:" + std::to_string(server_->reportPort()));
}

bool UploadFixture::restartServer() {
  xpReferenceServer::Options options = serverOptions();
  // Read from the old server while it still exists, because server_ is replaced below.
  options.caPemPath = server_->caPemPath();
  // Stopping comes before the new start, so two servers never run over the same data directory.
  server_->stop();
  server_ = std::make_unique<xpReferenceServer>(options);
  std::string error;
  if (!server_->start(&error)) {
    ADD_FAILURE() << error;
    return false;
  }
  pointCoreAtServer();
  return true;
}

// Equal seed and size give equal bytes, because the standard fixes the output of mt19937_64.
// Writing in chunks of at most 1 MiB bounds the memory used: 2500000 bytes go out as 1048576,
// 1048576 and 402848.
std::string UploadFixture::writeRandomFile(const std::string& name, int64_t size, uint32_t seed) {
  const std::string path = dir_.filePath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 engine(seed);
  std::string chunk;
  for (int64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, 1 << 20));
    chunk.resize(n);
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t word = engine();
      // Each word is spent lowest byte first, whatever the machine's byte order. The check on n
      // cuts the last word short: for n = 10 the second word supplies two bytes.
      for (size_t b = 0; b < 8 && i + b < n; ++b) chunk[i + b] = static_cast<char>(word >> (8 * b));
    }
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= static_cast<int64_t>(n);
  }
  return path;
}

std::vector<std::string> UploadFixture::blockStates(const std::string& path) {
  return xpRESTfulSDK::sharedInstance()->calcSHA(path);
}

std::string UploadFixture::fileSha1Hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
  std::string chunk(1 << 20, '\0');
  // A final partial chunk makes read() fail although bytes arrived, so gcount() decides whether to
  // go on. A file of 1.5 MiB is hashed as 1048576 and then 524288 bytes, and the third read yields
  // 0 and ends the loop.
  while (in.read(&chunk[0], static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(in.gcount()));
  }
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return toHex(digest, length);
}

std::string UploadFixture::createUpload(const std::string& path) {
  return createUpload(path, blockStates(path));
}

std::string UploadFixture::createUpload(const std::string& path,
                                        const std::vector<std::string>& sha) {
  // back() on an empty list is undefined, so a task without block states gets a placeholder key
  // instead.
  const std::string key = sha.empty() ? std::string("no-digest-no-key") : server_->uploadKey(kUin, sha.back());
  return createTask(path, sha, key);
}

std::string UploadFixture::startUpload(const std::string& path) {
  const std::string taskID = createUpload(path);
  xpRESTfulSDKPrv::sharedInstance()->startTask(taskID);
  return taskID;
}

TestDelegate::TaskEvent UploadFixture::waitFinal(const std::string& taskID,
                                                 std::chrono::milliseconds timeout) {
  auto event = delegate_->waitForFinal(taskID, timeout);
  // A timeout records a failure without ending the test, so the caller still needs an event to
  // inspect: one with the task's ID and code -1.
  if (!event) {
    ADD_FAILURE() << "no final callback for " << taskID;
    TestDelegate::TaskEvent none;
    none.taskID = taskID;
    none.code = -1;
    return none;
  }
  return *event;
}
