#include "xpPutCommand.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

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

#include "server/xpReferenceServer.h"
#include "xpBackgroundHash.h"
#include "xpCliOptions.h"
#include "xpConsole.h"
#include "xpInterrupt.h"
#include "xpRESTfulSDK.h"
#include "xpRateMeter.h"
#include "xpSteadyClock.h"
#include "xpTextFormat.h"
#include "xpTransferBoard.h"
#include "xpWidePath.h"

namespace {

using Phase = xpTransferBoard::Phase;

// How one file ended, for the summary.
struct FileResult {
  std::string file;
  bool attempted = false;
  int code = 0;
  std::string message;
  int64_t size = 0;
  int64_t elapsedMs = 0;
  std::string sha1;       // hex digest of the source, when known
  int verified = -1;      // embedded server: 1 the stored copy matches, 0 it does not
  bool ok() const { return attempted && code == 0 && verified != 0; }
};

// The tool's own codes for failures the library does not report (never sent to a server).
constexpr int kCodeHashFailed = -1001;
constexpr int kCodeStalled = -1002;
constexpr int kCodeStopped = -1003;
constexpr int kCodeNotVerified = -1004;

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
  if (inet_pton(AF_INET, host.c_str(), &probe) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return host;
  char text[INET_ADDRSTRLEN] = {0};
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

// Proxy password: environment first, then a prompt without echo when there is a terminal.
std::string proxyPassword(const std::string& user, xpConsole& console) {
  if (const char* env = std::getenv("XPUPLOAD_PROXY_PASSWORD")) return env;
  if (!xpConsole::isTerminal(stdin)) {
    console.printErr("xpupload: no XPUPLOAD_PROXY_PASSWORD and no terminal to ask; using an "
                     "empty proxy password");
    return std::string();
  }
  std::fprintf(stderr, "Proxy password for %s: ", user.c_str());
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
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  for (int c = std::fgetc(stdin); c != '\n' && c != EOF; c = std::fgetc(stdin)) {
    password.push_back(static_cast<char>(c));
  }
  if (haveTermios) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#endif
  std::fputc('\n', stderr);
  return password;
}

// SHA-1 of the file read here with OpenSSL, apart from the library, so the check after an
// upload does not trust the code it checks.
std::string independentSha1(const std::string& path) {
#ifdef _WIN32
  std::ifstream in(xpWidePath::fromUtf8(path).c_str(), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  if (!in) return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return std::string();
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::string();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return xpTextFormat::hex(std::string(reinterpret_cast<char*>(md), len));
}

void printJson(xpConsole& console, const nlohmann::json& j) { console.printOut(j.dump()); }

class PutRun {
 public:
  PutRun(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board)
      : options_(options), console_(console), board_(board),
        sdk_(xpUploadSingleton<xpRESTfulSDK>::sharedInstance()),
        plain_(!options.json && !console.live()) {}

  int run();

 private:
  bool configure();
  FileResult uploadOne(const std::string& file);
  // Waits for the task's final callback, drawing progress; stops it on Ctrl-C or a stall.
  void follow(const std::string& file, const std::string& taskID, FileResult* result);
  void drawProgress(const std::string& name, const xpTransferBoard::Entry& e, int64_t now,
                    int64_t* lastPlainMs);
  void report(const FileResult& r);
  int summary(const std::vector<FileResult>& results);

  const xpCliOptions& options_;
  xpConsole& console_;
  xpTransferBoard& board_;
  xpRESTfulSDK* const sdk_;
  const bool plain_;  // neither a terminal bar nor JSON: periodic plain lines
  std::unique_ptr<xpReferenceServer> server_;
  std::string serverIP_;
  xpRateMeter meter_;
  bool interrupted_ = false;
};

bool PutRun::configure() {
  std::string uploadHost = options_.server;
  std::string reportHost = options_.reportHost;
  std::string caFile = options_.caFile;
  if (options_.server.empty()) {
    xpReferenceServer::Options so;
    so.faults.delayMs = options_.embeddedDelayMs;
    server_ = std::make_unique<xpReferenceServer>(so);
    std::string error;
    if (!server_->start(&error)) {
      console_.printErr("xpupload: cannot start the reference server: " + error);
      return false;
    }
    uploadHost = "127.0.0.1:" + std::to_string(server_->httpsPort());
    if (reportHost.empty() && server_->reportPort() > 0) {
      reportHost = "127.0.0.1:" + std::to_string(server_->reportPort());
    }
    if (caFile.empty()) caFile = server_->caPemPath();
    if (options_.json) {
      printJson(console_, {{"event", "server"}, {"uploadHost", uploadHost},
                           {"reportHost", reportHost}, {"ca", caFile}});
    } else {
      console_.printOut("reference server on https://" + uploadHost + " (CA " + caFile + ")");
    }
  }
  // Statistics never go to a host the user did not name: by default, the upload server.
  if (reportHost.empty()) reportHost = uploadHost;
  uint32_t port = 0;
  serverIP_ = ipv4Of(splitHost(uploadHost, &port));

  sdk_->setUploadHost(uploadHost);
  sdk_->setReportHost(reportHost);
  sdk_->setCAFile(caFile);
  sdk_->setTestUploadEnv(options_.testEnv);
  sdk_->setEngLang(options_.english);
  if (!options_.proxy.empty()) {
    uint32_t proxyPort = 0;
    const std::string proxyHost = splitHost(options_.proxy, &proxyPort);
    const std::string password =
        options_.proxyUser.empty() ? std::string() : proxyPassword(options_.proxyUser, console_);
    sdk_->setHTTPProxy(proxyHost, proxyPort, options_.proxyUser, password);
  }
  return true;
}

void PutRun::drawProgress(const std::string& name, const xpTransferBoard::Entry& e, int64_t now,
                          int64_t* lastPlainMs) {
  if (options_.json) return;  // JSON carries the library's own figures, from the observer
  const std::string figures = xpTextFormat::figures(
      e.uploadedSize, e.fileSize, meter_.bytesPerSecond(), meter_.secondsLeft(e.fileSize));
  if (console_.live()) {
    console_.setStatus(name + " [" + xpTextFormat::bar(e.uploadedSize, e.fileSize, 28) + "] " +
                       figures);
  } else if (now - *lastPlainMs >= 2000) {
    *lastPlainMs = now;
    console_.printOut(name + ": " + figures);
  }
}

void PutRun::follow(const std::string& file, const std::string& taskID, FileResult* result) {
  const std::string name = xpTextFormat::fit(xpTextFormat::baseName(file), 24);
  const int64_t startMs = xpSteadyClock::nowMs();
  int64_t lastChangeMs = startMs;
  int64_t lastPlainMs = startMs;
  uint64_t lastEvents = 0;
  uint64_t generation = 0;
  int64_t stopSentMs = -1;
  meter_.reset();
  meter_.add(startMs, 0);
  for (;;) {
    const xpTransferBoard::Entry e =
        board_.waitForChange(file, std::chrono::milliseconds(100), &generation);
    const int64_t now = xpSteadyClock::nowMs();
    if (e.phase == Phase::finished || e.phase == Phase::stopped) {
      result->elapsedMs = now - startMs;
      if (e.phase == Phase::finished) {
        result->code = e.resultCode;
        result->message = e.resultMessage;
      } else if (result->code == 0) {
        result->code = kCodeStopped;
        result->message = "stopped";
      }
      return;
    }
    if (e.progressEvents != lastEvents) {
      lastEvents = e.progressEvents;
      lastChangeMs = now;
      meter_.add(now, e.uploadedSize);
    }
    if (stopSentMs < 0) {
      if (xpInterrupt::requested()) {
        interrupted_ = true;
        result->code = kCodeStopped;
        result->message = "interrupted";
      } else if (now - lastChangeMs > options_.stallSeconds * 1000LL) {
        result->code = kCodeStalled;
        result->message = "no progress for " + std::to_string(options_.stallSeconds) + " s";
      }
      if (result->code != 0) {
        sdk_->stopTask(taskID);
        stopSentMs = now;
      }
    } else if (now - stopSentMs > 15000) {
      // The task never confirmed the stop; leave it to fini rather than wait for ever.
      result->elapsedMs = now - startMs;
      result->message += " (no stop confirmation)";
      return;
    }
    drawProgress(name, e, now, &lastPlainMs);
  }
}

FileResult PutRun::uploadOne(const std::string& file) {
  FileResult r;
  r.file = file;
  r.attempted = true;
  std::vector<std::string> list;
  int hashCode = 0;
  const xpBackgroundHash::Outcome outcome = xpBackgroundHash::run(
      file, options_.stallSeconds, plain_, console_, board_, &list, &hashCode);
  if (outcome == xpBackgroundHash::Outcome::interrupted) {
    interrupted_ = true;
    r.code = kCodeStopped;
    r.message = "interrupted while hashing";
    return r;
  }
  if (outcome == xpBackgroundHash::Outcome::stalled || hashCode != 0 || list.empty()) {
    r.code = hashCode != 0 ? hashCode : (outcome == xpBackgroundHash::Outcome::stalled
                                             ? kCodeStalled : kCodeHashFailed);
    r.message = "cannot hash the file";
    return r;
  }
  r.size = board_.snapshot(file).fileSize;
  r.sha1 = xpTextFormat::hex(list.back());

  const std::string key =
      options_.keyGiven ? options_.key : server_->uploadKey(options_.uin, list.back());
  const std::string taskID = sdk_->createXpUploadTask(
      options_.uin, file, key, list, std::string(), serverIP_, 0, false, std::string(), 0, 0, 0);
  board_.takeServerMessage();
  board_.beginUpload(file, taskID, r.size);
  sdk_->startTask(taskID);
  follow(file, taskID, &r);
  if (r.code != 0 && r.message.empty()) {
    const std::string server = board_.takeServerMessage();
    r.message = server.empty() ? "(no message)" : "server: " + server;
  }
  return r;
}

void PutRun::report(const FileResult& r) {
  const std::string name = xpTextFormat::baseName(r.file);
  if (options_.json) {
    nlohmann::json j = {{"event", "result"}, {"file", r.file}, {"code", r.code},
                        {"message", r.message}, {"fileSize", r.size},
                        {"elapsedMs", r.elapsedMs}, {"sha1", r.sha1}};
    if (r.verified >= 0) j["verified"] = r.verified == 1;
    printJson(console_, j);
    return;
  }
  console_.clearStatus();
  if (r.code != 0) {
    console_.printOut(name + ": FAILED, code " + std::to_string(r.code) + ": " + r.message);
    return;
  }
  const int64_t rate = r.elapsedMs > 0 ? r.size * 1000 / r.elapsedMs : 0;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", r.elapsedMs / 1000.0);
  console_.printOut(name + ": uploaded " + xpTextFormat::bytes(r.size) + " in " + seconds +
                    " (" + xpTextFormat::speed(rate) + ")");
  if (r.verified == 1) {
    console_.printOut(name + ": verified: the server's stored copy has SHA-1 " + r.sha1 +
                      ", the source's");
  }
}

int PutRun::summary(const std::vector<FileResult>& results) {
  int ok = 0;
  int failed = 0;
  for (const FileResult& r : results) (r.ok() ? ok : failed) += 1;
  const int skipped = static_cast<int>(options_.files.size() - results.size());
  if (options_.json) {
    printJson(console_, {{"event", "summary"}, {"files", options_.files.size()}, {"ok", ok},
                         {"failed", failed}, {"notStarted", skipped},
                         {"interrupted", interrupted_}});
  } else {
    std::string line = "summary: " + std::to_string(options_.files.size()) + " file(s), " +
                       std::to_string(ok) + " uploaded, " + std::to_string(failed) + " failed";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " not started";
    if (interrupted_) line += " (interrupted)";
    console_.printOut(line);
    for (const FileResult& r : results) {
      if (!r.ok()) {
        console_.printOut("  " + r.file + ": code " + std::to_string(r.code) + ": " + r.message);
      }
    }
  }
  if (interrupted_) return 130;
  return failed == 0 && skipped == 0 ? 0 : 1;
}

int PutRun::run() {
  if (!configure()) return 1;
  std::vector<FileResult> results;
  for (const std::string& file : options_.files) {
    if (xpInterrupt::requested()) {
      interrupted_ = true;
      break;
    }
    FileResult r = uploadOne(file);
    if (r.code == 0 && server_) {
      const std::string stored = server_->storedFileSha1(r.sha1);
      const std::string source = independentSha1(file);
      r.verified = !stored.empty() && stored == source && source == r.sha1 ? 1 : 0;
      if (r.verified == 0) {
        r.code = kCodeNotVerified;
        r.message = "stored copy SHA-1 '" + stored + "', source SHA-1 '" + source +
                    "', block list digest '" + r.sha1 + "'";
      }
    }
    report(r);
    results.push_back(r);
    if (interrupted_) break;
  }
  // fini cancels whatever is still registered (a task whose stop was not confirmed) and
  // releases the connections; the delegate outlives it, so late callbacks are harmless.
  sdk_->fini();
  if (server_) server_->stop();
  return summary(results);
}

}  // namespace

int xpPutCommand::run(const xpCliOptions& options, xpConsole& console, xpTransferBoard& board) {
  PutRun run(options, console, board);
  return run.run();
}
