#include "xpUploadTarget.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#if XPUPLOAD_CLI_EMBEDDED_SERVER
#include <openssl/evp.h>
#endif

#ifdef _WIN32
#include <conio.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

#if XPUPLOAD_CLI_EMBEDDED_SERVER
#include "server/xpReferenceServer.h"
#endif
#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpFileResult.h"
#include "xpInterrupt.h"
#include "xpJsonText.h"
#include "xpRESTfulSDK.h"
#include "xpTextFormat.h"
#include "xpToolText.h"
#include "xpWidePath.h"

namespace {

constexpr int kHttpsPort = 443;  // an upload host named without a port

// Cuts at the last colon: "files.test:8443" gives "files.test" and 8443. Without a colon the port
// is 0, which setUp reads as "use the default".
std::string splitHost(const std::string& hostPort, uint32_t* port) {
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    *port = 0;
    return hostPort;
  }
  *port = static_cast<uint32_t>(std::strtoul(hostPort.c_str() + colon + 1, nullptr, 10));
  return hostPort.substr(0, colon);
}

// The packets carry the server's address as dotted IPv4 text; a name is resolved once here.
std::string ipv4Of(const std::string& host) {
  in_addr probe{};
  // The parse serves only as a test: text that is already a dotted address goes back unchanged and
  // costs no lookup.
  if (inet_pton(AF_INET, host.c_str(), &probe) == 1) return host;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup is not an error here: the host text comes back unchanged and setUp carries on
  // with it.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return host;
  char text[INET_ADDRSTRLEN] = {0};
  // The first result is used, and it is turned into text before freeaddrinfo releases the list it
  // lives in.
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

// Proxy password: environment first, then a prompt without echo when there is a terminal.
std::string proxyPassword(const std::string& user, xpConsole& console) {
  if (const char* env = std::getenv("XPUPLOAD_PROXY_PASSWORD")) return env;
  // With no terminal to ask on, a message is printed and the empty password is used; setUp still
  // goes on.
  if (!xpConsole::isTerminal(stdin)) {
    console.printErr("xpupload: " + xpToolText::say(xpText::proxyNoPassword));
    return std::string();
  }
  // The prompt goes to stderr, so it does not mix with what the tool writes to stdout.
  std::fputs(xpToolText::say(xpText::proxyPrompt, {xpTextFormat::printable(user)}).c_str(),
             stderr);
  std::fflush(stderr);
  std::string password;
#ifdef _WIN32
  for (int c = _getch(); c != '\r' && c != '\n' && c != EOF; c = _getch()) {
    password.push_back(static_cast<char>(c));
  }
#else
  termios saved{};
  const bool haveTermios = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTermios) {
    // Changing a copy keeps the original settings in saved for the restore below. Only echo is
    // switched off, so the terminal's own line editing still works while typing.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  for (int c = std::fgetc(stdin); c != '\n' && c != EOF; c = std::fgetc(stdin)) {
    password.push_back(static_cast<char>(c));
  }
  if (haveTermios) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
  // The user's Enter was not echoed, so the cursor is moved to a new line here.
  std::fputc('\n', stderr);
  return password;
}

#if XPUPLOAD_CLI_EMBEDDED_SERVER
// SHA-1 of the file read here with OpenSSL, apart from the library, so the check after an
// upload does not trust the code it checks.
std::string independentSha1(const std::string& path) {
#ifdef _WIN32
  // The wide path is needed because a narrow one would be read in the process's code page, not as
  // UTF-8.
  std::ifstream in(xpWidePath::fromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  // Failures to open or read give the empty text, which verify cannot mistake for a match because
  // it requires a non-empty stored digest.
  if (!in) return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return std::string();
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, yet its bytes still count: a file of
    // 1.5 MiB is hashed as 1048576 bytes and then 524288.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end also sets the stream's fail bit, so bad() is what tells a real read error
  // from the normal end.
  if (in.bad()) return std::string();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return xpTextFormat::hex(std::string(reinterpret_cast<char*>(md), len));
}
#endif

}  // namespace

xpUploadTarget::xpUploadTarget(const xpCliOptions& options, xpConsole& console)
    : options_(options), console_(console) {}

bool xpUploadTarget::uploadKey(const std::string& digest, std::string* key,
                               std::string* error) const {
  if (options_.keyGiven) {
    *key = options_.key;
    return true;
  }
#if XPUPLOAD_CLI_EMBEDDED_SERVER
  (void)error;
  *key = server_->uploadKey(options_.uin, digest);
  return true;
#else
  (void)digest;
  *error = xpToolText::say(xpText::msgNoKey);  // setUp insists on --server and a key option
  return false;
#endif
}

// Defined here because the header only forward-declares the server class, and unique_ptr needs the
// full type to delete it.
xpUploadTarget::~xpUploadTarget() = default;

// Every step that can return false comes before the first sdk call, so a failed setUp leaves the
// library's settings untouched.
bool xpUploadTarget::setUp() {
  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  std::string uploadHost = options_.server;
  std::string reportHost = options_.reportHost;
  std::string caFile = options_.caFile;
  if (options_.server.empty()) {
#if !XPUPLOAD_CLI_EMBEDDED_SERVER
    console_.printErr("xpupload: " + xpToolText::say(xpText::noEmbeddedServer));
    return false;
#else
    // The folder exists only once its removal is registered, and the server fills it before
    // an abort may remove it: a double Ctrl-C at any moment leaves no key secret or CA behind.
    std::string error;
    const auto startServer = [this](const std::string& dataDir, std::string* why) {
      xpReferenceServer::Options so;
      so.faults.delayMs = options_.embeddedDelayMs;
      so.dataDir = dataDir;
      // server_ is set even if start then fails, so a non-null server_ means it was created, not
      // that it is running.
      server_ = std::make_unique<xpReferenceServer>(so);
      return server_->start(why);
    };
    if (!scratch_.create("xpupload-server-", startServer, &error)) {
      // After a second Ctrl-C the process is ending: no complaint about a folder it removed.
      if (!xpInterrupt::requested()) {
        console_.printErr("xpupload: " + xpToolText::say(xpText::cannotStartServer, {error}));
      }
      return false;
    }
    uploadHost = "127.0.0.1:" + std::to_string(server_->httpsPort());
    if (reportHost.empty() && server_->reportPort() > 0) {
      reportHost = "127.0.0.1:" + std::to_string(server_->reportPort());
    }
    // A CA file named by the user wins over the embedded server's own, just as a named report host
    // does above.
    if (caFile.empty()) caFile = server_->caPemPath();
    if (options_.json && !options_.quiet) {
      nlohmann::json j = {{"event", "server"}, {"uploadHost", uploadHost},
                          {"reportHost", reportHost}};
      xpJsonText::putName(j, "ca", caFile);
      console_.printOut(xpJsonText::dump(j));
    } else if (!options_.quiet) {
      console_.printOut(xpToolText::say(xpText::serverStarted, {uploadHost, caFile}));
    }
#endif
  }
  // Statistics go only to a host the user named (or the embedded server's endpoint). The
  // library would take an empty host for the service's default, so none means a dead end.
  if (reportHost.empty()) reportHost = noReports_.open();
  if (reportHost.empty()) {
    console_.printErr("xpupload: " + xpToolText::say(xpText::cannotReservePort));
    return false;
  }
  uint32_t port = 0;
  serverName_ = splitHost(uploadHost, &port);
  // Only the stored port gets the default; the library receives uploadHost as it stands.
  serverPort_ = port == 0 ? kHttpsPort : static_cast<int>(port);
  serverIP_ = ipv4Of(serverName_);
  caFile_ = caFile;

  sdk->setUploadHost(uploadHost);
  sdk->setReportHost(reportHost);
  sdk->setCAFile(caFile);
  sdk->setTestUploadEnv(options_.testEnv);
  sdk->setEngLang(!options_.chinese);
  sdk->setUploadRateLimit(options_.limitRate);
  if (!options_.proxy.empty()) {
    uint32_t proxyPort = 0;
    const std::string proxyHost = splitHost(options_.proxy, &proxyPort);
    // The password is sought only when a proxy user was named, so a proxy without a login never
    // causes a prompt.
    const std::string password =
        options_.proxyUser.empty() ? std::string() : proxyPassword(options_.proxyUser, console_);
    sdk->setHTTPProxy(proxyHost, proxyPort, options_.proxyUser, password);
  }
  return true;
}

#if XPUPLOAD_CLI_EMBEDDED_SERVER
void xpUploadTarget::verify(xpFileResult* r) const {
  // An upload that already failed keeps its own code and message, and verified stays as it was.
  if (!server_ || r->code != 0) return;
  const std::string stored = server_->storedFileSha1(r->sha1);
  const std::string source = independentSha1(r->file);
  // Three digests must agree: the server's stored copy, the source file read again, and the one
  // recorded in the result. The comparison is on text, so all three need the same hex form.
  r->verified = !stored.empty() && stored == source && source == r->sha1 ? 1 : 0;
  if (r->verified == 0) {
    r->code = xpFileResult::kCodeNotVerified;
    r->message = xpToolText::say(xpText::msgStoredCopy, {stored, source, r->sha1});
    r->cause = xpToolText::say(xpText::causeStoredCopyDiffers);
  }
}

void xpUploadTarget::tearDown() {
  if (server_) server_->stop();
  scratch_.remove();
}
#else
void xpUploadTarget::verify(xpFileResult* /*result*/) const {}
void xpUploadTarget::tearDown() {}
#endif
