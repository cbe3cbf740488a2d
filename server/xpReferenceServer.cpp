/*
 * Builds a reference server from its parts and passes the public calls on to them. Starting checks
 * the ports, settles the data directory, opens the store, obtains the secret and certificate, and
 * only then starts the HTTP side. Traffic records are read from the journal, request counts and
 * fault switches go through the fault plan, and stored files and upload progress come from the
 * store. Stopping ends waits first, then the HTTP side, and last removes a temporary directory.
 */
#include "server/xpReferenceServer.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/xpSHA1.h"
#include "server/xpBlockVerifier.h"
#include "server/xpFaultPlan.h"
#include "server/xpRequestJournal.h"
#include "server/xpServerEndpoints.h"
#include "server/xpServerHttp.h"
#include "server/xpTlsIdentity.h"
#include "server/xpUploadProtocol.h"
#include "server/xpUploadStore.h"

namespace {
constexpr int kMaxPort = 65535;
}  // namespace

// The server's rooms: the fault plan and the journal live as long as the object; the store,
// the protocol, the endpoints and the HTTP wiring are made by start(), in that order, each
// using the ones before it.
class xpReferenceServer::Impl {
 public:
  // The parameter has been moved from by the time faults is built, so faults reads the member
  // options. This relies on options being declared before faults, since members are initialised in
  // declaration order.
  explicit Impl(Options o) : options(std::move(o)), faults(options.faults) {}

  bool start(std::string* error);
  void stop();

  // Constant after start().
  Options options;
  std::string dataDir;
  // True only when start() made dataDir itself; stop() deletes the tree only then, so a directory
  // named by the caller is kept.
  bool ownsDataDir = false;
  std::string caPemPath, caPem;
  std::string secret;

  xpFaultPlan faults;
  xpRequestJournal journal;
  // Members are destroyed in reverse order of declaration: http goes first, then endpoints,
  // protocol and store, so each goes before the objects it was given by reference. Keep this
  // order.
  std::unique_ptr<xpUploadStore> store;
  std::unique_ptr<xpUploadProtocol> protocol;
  std::unique_ptr<xpServerEndpoints> endpoints;
  std::unique_ptr<xpServerHttp> http;
};

// Returns at the first step that fails and leaves what was already made in place;
// xpReferenceServer::start() then calls stop() to undo it.
bool xpReferenceServer::Impl::start(std::string* error) {
  auto fail = [error](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  // A port beyond 16 bits would be cut to another one by the socket layer.
  if (options.httpsPort < 0 || options.httpsPort > kMaxPort)
    return fail("HTTPS port " + std::to_string(options.httpsPort) + " is outside 0 to 65535");
  if (options.reportPort < -1 || options.reportPort > kMaxPort)
    return fail("report port " + std::to_string(options.reportPort) +
                " is outside 0 to 65535 (or -1 for none)");
  dataDir = options.dataDir;
  if (dataDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/xpupload-server-XXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so it needs a writable buffer,
    // and tmpl afterwards holds the real name.
    if (!::mkdtemp(&tmpl[0])) return fail("cannot create a data directory");
    dataDir = tmpl;
    ownsDataDir = true;
  }
  store = std::make_unique<xpUploadStore>(dataDir);
  std::string err;
  if (!store->open(&err)) return fail(err);
  secret = options.secret.empty() ? dataDirSecret(dataDir, true) : options.secret;
  if (secret.empty()) return fail("cannot read or create " + dataDir + "/secret");

  xpTlsIdentity identity;
  const bool generated = options.certFile.empty() && options.keyFile.empty();
  if (generated) {
    if (!xpTlsIdentity::generate(identity, &err)) return fail(err);
    caPemPath = options.caPemPath.empty() ? dataDir + "/ca.pem" : options.caPemPath;
    caPem = identity.caCertPem;
    if (!identity.writeFiles(caPemPath, "", "", &err)) return fail(err);
  }

  protocol = std::make_unique<xpUploadProtocol>(options, secret, *store, faults, journal);
  endpoints = std::make_unique<xpServerEndpoints>(options, *protocol, faults, journal,
                                                  dataDir + "/reports.jsonl");
  http = std::make_unique<xpServerHttp>(options, *endpoints);
  // identity is a local, so the pointer is good only during this call; null means that no
  // certificate was generated.
  return http->start(generated ? &identity : nullptr, error);
}

void xpReferenceServer::Impl::stop() {
  faults.stop();  // ends stalls and delays, so that the handler threads can be joined
  // http is still null when start() failed before its last step or was never called.
  if (http) http->stop();
  if (ownsDataDir) {
    // With an error_code, remove_all reports a file system error through ec instead of throwing,
    // which matters because the destructor also comes through here.
    std::error_code ec;
    std::filesystem::remove_all(dataDir, ec);
    ownsDataDir = false;
  }
}

xpReferenceServer::xpReferenceServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

xpReferenceServer::~xpReferenceServer() { stop(); }

bool xpReferenceServer::start(std::string* error) {
  if (!impl_->start(error)) {
    impl_->stop();
    return false;
  }
  return true;
}

void xpReferenceServer::stop() { impl_->stop(); }

int xpReferenceServer::httpsPort() const { return impl_->http ? impl_->http->httpsPort() : 0; }
int xpReferenceServer::reportPort() const { return impl_->http ? impl_->http->reportPort() : 0; }
std::string xpReferenceServer::caPemPath() const { return impl_->caPemPath; }
std::string xpReferenceServer::caPem() const { return impl_->caPem; }
std::string xpReferenceServer::dataDir() const { return impl_->dataDir; }

std::string xpReferenceServer::uploadUrl(bool testPath) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort()) + (testPath ? kPathTest : kPathV1);
}

std::string xpReferenceServer::uploadKey(const std::string& secret, int64_t uin,
                                         const std::string& fileDigest) {
  return xpUploadProtocol::uploadKey(secret, uin, xpBlockVerifier::normalizeDigest(fileDigest));
}

std::string xpReferenceServer::uploadKey(int64_t uin, const std::string& fileDigest) const {
  return uploadKey(impl_->secret, uin, fileDigest);
}

// Takes the first line of the secret file, without its newline. An absent file or an empty first
// line leads on to creation, if the caller allows it.
std::string xpReferenceServer::dataDirSecret(const std::string& dataDir, bool create) {
  const std::string path = dataDir + "/secret";
  std::string secret;
  if (std::ifstream in{path}; in && std::getline(in, secret) && !secret.empty()) return secret;
  if (!create) return "";
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  secret = toHex(raw, sizeof raw);
  // O_EXCL: of two servers starting on one directory, both end up with the first's secret.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // EEXIST means that a file is already there, so it is read once more; create is false this time,
  // which limits the recursion to one level.
  if (fd < 0) return errno == EEXIST ? dataDirSecret(dataDir, false) : "";
  const std::string line = secret + "\n";
  // The file should receive 65 bytes: 64 hex digits for the 32 random bytes, and a newline. A
  // short write counts as failure, so this call returns no secret that is only partly on disk.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? secret : "";
}

int xpReferenceServer::peakConcurrent(Command command) const {
  return impl_->journal.peakInFlight(command);
}

uint64_t xpReferenceServer::requestCount(Command command) const {
  return impl_->faults.requestCount(command);
}

std::map<int64_t, int> xpReferenceServer::dataPacketsPerOffset() const {
  return impl_->journal.dataPacketsPerOffset();
}

std::vector<xpReferenceServer::RequestRecord> xpReferenceServer::requestLog() const {
  return impl_->journal.requestLog();
}

std::string xpReferenceServer::pathUsedFor(const std::string& fileDigest) const {
  return impl_->journal.pathUsedFor(xpBlockVerifier::normalizeDigest(fileDigest));
}

std::string xpReferenceServer::storedFilePath(const std::string& fileDigest) const {
  const std::string digest = xpBlockVerifier::normalizeDigest(fileDigest);
  // Empty also for a digest that is neither 20 raw bytes nor 40 hex digits, and before start() has
  // made the store.
  if (digest.empty() || !impl_->store) return "";
  const std::string path = impl_->store->storePath(digest);
  return ::access(path.c_str(), R_OK) == 0 ? path : "";
}

std::string xpReferenceServer::storedFileSha1(const std::string& fileDigest) const {
  const std::string path = storedFilePath(fileDigest);
  return path.empty() ? "" : toHex(xpBlockVerifier::sha1OfFile(path));
}

// The first upload that matches both user and digest decides the result. Its progress is read
// under its own mutex and after recheck(); a complete upload gives its full size instead of the
// running count.
int64_t xpReferenceServer::verifiedBytes(int64_t uin, const std::string& fileDigest) const {
  const std::string digest = xpBlockVerifier::normalizeDigest(fileDigest);
  if (!impl_->store || digest.empty()) return 0;
  for (const auto& up : impl_->store->all()) {
    if (up->uin != uin || up->digest != digest) continue;
    std::lock_guard<std::mutex> lock(up->mu);
    impl_->store->recheck(*up);
    return up->complete ? up->size : up->verifiedBytes;
  }
  return 0;
}

std::vector<std::string> xpReferenceServer::reportBodies() const {
  return impl_->journal.reportBodies();
}

bool xpReferenceServer::waitForReports(size_t count, std::chrono::milliseconds timeout) const {
  return impl_->journal.waitForReports(count, timeout);
}

void xpReferenceServer::setDelayMs(int ms) { impl_->faults.setDelayMs(ms); }
void xpReferenceServer::setGrantChannelZero(bool on) { impl_->faults.setGrantChannelZero(on); }
void xpReferenceServer::setGrantNoChannels(bool on) { impl_->faults.setGrantNoChannels(on); }
void xpReferenceServer::setAlwaysWaitOthers(bool on) { impl_->faults.setAlwaysWaitOthers(on); }
void xpReferenceServer::addFault(const FaultRule& rule) { impl_->faults.addRule(rule); }
void xpReferenceServer::clearFaults() { impl_->faults.clear(); }

bool xpReferenceServer::parseFaultRule(const std::string& text, FaultRule& rule) {
  return xpFaultPlan::parseRule(text, rule);
}
