// xpupload-server: runs the reference upload server until SIGINT or SIGTERM.
// Prints one line "https-port=<n> report-port=<n> ca=<path> data-dir=<dir>" when it serves,
// so scripts can pick up ephemeral ports. See docs/reference-server.md.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/xpSHA1.h"
#include "server/xpBlockVerifier.h"
#include "server/xpReferenceServer.h"
#include "xpUploadVersion.h"

namespace {

using Server = xpReferenceServer;

// Goes to stdout for --help and to stderr after several kinds of option error. main() parses with
// its own if-chain and never consults this text, so an option added or changed there has to be
// edited here as well.
const char kUsage[] =
    "usage: xpupload-server [options]\n"
    "  --bind ADDR            address to listen on (127.0.0.1)\n"
    "  --port N               HTTPS port, 0 to 65535 (0 = ephemeral); every option with\n"
    "                         a value also takes the --name=value form\n"
    "  --report-port N        plain-HTTP report port (0 = ephemeral, -1 = none)\n"
    "  --data-dir DIR         uploads and store (default: a temporary directory)\n"
    "  --cert FILE --key FILE serve this certificate instead of a generated one\n"
    "  --ca-out FILE          where to write the generated CA (default DATA-DIR/ca.pem)\n"
    "  --secret-file FILE     upload-key secret, first line of FILE (default: DATA-DIR/secret,\n"
    "                         made on the first start)\n"
    "  --secret TEXT          upload-key secret (visible to ps; prefer --secret-file)\n"
    "  --channels N           channels in the first grant (1)\n"
    "  --max-channels N       channels of one upload in all (4)\n"
    "  --max-body BYTES       largest data, add-channel, speed-test or report body\n"
    "                         (589824)\n"
    "  --max-control-body BYTES  largest control body (33554432)\n"
    "  --threads N            handler threads (64)\n"
    "  --verbose              one line per request on stderr\n"
    "  --version              print the version and exit\n"
    "faults:\n"
    "  --delay-ms N           delay every answer\n"
    "  --grant-channel-zero   grant channels with id 0\n"
    "  --grant-no-channels    grant no channels\n"
    "  --always-wait          answer every data packet with uploadstate 3\n"
    "  --stall-limit-ms N     how long a stalled request waits (30000)\n"
    "  --fault KIND:ACTION[:NTH[:TIMES[:RETCODE]]]\n"
    "      KIND   control|data|addchannel|speedtest|sink|report|any\n"
    "      ACTION refuse|notjson|http500|close|stall\n"
    "  --print-key UIN:DIGEST print the upload key for a uin and hex digest (with the secret\n"
    "                         options or --data-dir of a server), then exit\n"
    "  --print-states FILE    print FILE's block states (hex, one a line, digest last),\n"
    "                         as a client sends them, then exit\n";

// Maps the file and prints its state list; 0 on success.
int printBlockStates(const std::string& path) {
  // Returns 1 when the file can't be opened, examined or mapped. The states go to stdout and the
  // message to stderr, so redirected output holds states only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "xpupload-server: cannot read %s\n", path.c_str());
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is not mapped and goes on to blockStates as a
  // null pointer with size 0. A mapping outlives its descriptor, which is why the close can come
  // before the data are read.
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  // MAP_FAILED is not the null pointer, so the null that stands for an empty file passes this
  // test.
  if (map == MAP_FAILED) return 1;
  for (const auto& s : xpBlockVerifier::blockStates(static_cast<const char*>(map), size))
    std::printf("%s\n", toHex(s).c_str());
  // The states are computed from the mapped bytes, so the mapping is released only after the loop.
  // An empty file has nothing to unmap.
  if (map) ::munmap(map, size);
  return 0;
}

}  // namespace

// Parses all options first, then runs a print mode or the server. The exit status is 0 after a
// normal end, 1 when a file can't be read or the server doesn't start, and 2 for unusable
// arguments.
int main(int argc, char** argv) {
  Server::Options o;
  // Set before parsing, so that the report port is ephemeral by default and --report-port can
  // still replace it, with -1 turning it off.
  o.reportPort = 0;
  std::string printKey, printStates;
  for (int i = 1; i < argc; ++i) {
    // Options with a value take it as the next argument or after '=' (--port=8443).
    std::string a = argv[i];
    std::string inlineValue;
    bool hasInline = false;
    // Splits at the first '=', so a value may contain more of them: --secret=a=b becomes the
    // option --secret with the value a=b.
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = a.substr(eq + 1);
      a.resize(eq);
      hasInline = true;
    }
    // Yields the text after '=' if there was one, otherwise consumes the next argument by
    // advancing the loop's own i. That argument is taken even when it starts with a dash, which is
    // what lets "--report-port -1" work.
    auto value = [&]() -> std::string {
      if (hasInline) {
        hasInline = false;
        return inlineValue;
      }
      if (i + 1 >= argc) {
        std::fprintf(stderr, "xpupload-server: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    // A whole decimal number within [low, high]; anything else ends the program with 2.
    auto number = [&](long long low, long long high) -> long long {
      const std::string v = value();
      char* end = nullptr;
      // strtoll reports overflow through errno and leaves it alone on success, so it must be
      // cleared first. The range test alone would miss overflow where high is LLONG_MAX, because
      // the clamped result equals that limit.
      errno = 0;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      // An empty string needs its own test: strtoll returns 0 for it with end on the terminator,
      // so "--port=" would otherwise pass as port 0. For "80x" end stops at the x and the value is
      // refused.
      if (v.empty() || *end != '\0' || errno == ERANGE || n < low || n > high) {
        std::fprintf(stderr, "xpupload-server: %s wants a number from %lld to %lld, not '%s'\n",
                     a.c_str(), low, high, v.c_str());
        std::exit(2);
      }
      return n;
    };
    constexpr long long kMaxPort = 65535;
    // Keeps the casts to int below from changing a value.
    constexpr long long kMaxInt = 2147483647;
    // Options that take a value come first in this chain, then the hasInline branch, then the
    // plain flags. A new option with a value must go above that branch, or its --name=value form
    // is refused.
    if (a == "--bind") o.bindAddress = value();
    else if (a == "--port") o.httpsPort = static_cast<int>(number(0, kMaxPort));
    else if (a == "--report-port") o.reportPort = static_cast<int>(number(-1, kMaxPort));
    else if (a == "--data-dir") o.dataDir = value();
    else if (a == "--cert") o.certFile = value();
    else if (a == "--key") o.keyFile = value();
    else if (a == "--ca-out") o.caPemPath = value();
    else if (a == "--secret") o.secret = value();
    else if (a == "--secret-file") {
      // Fills the same field as --secret, so the later of the two on the command line wins.
      std::ifstream f(value());
      if (!std::getline(f, o.secret) || o.secret.empty()) {
        std::fprintf(stderr, "xpupload-server: cannot read a secret from that file\n");
        return 2;
      }
    } else if (a == "--channels") o.firstGrantChannels = static_cast<int>(number(0, kMaxInt));
    else if (a == "--max-channels") o.maxChannels = static_cast<int>(number(0, kMaxInt));
    else if (a == "--max-body") o.maxBodyBytes = static_cast<size_t>(number(1, LLONG_MAX));
    else if (a == "--max-control-body")
      o.maxControlBodyBytes = static_cast<size_t>(number(1, LLONG_MAX));
    else if (a == "--threads") o.threadCount = static_cast<int>(number(1, 4096));
    else if (a == "--delay-ms") o.faults.delayMs = static_cast<int>(number(0, kMaxInt));
    else if (a == "--stall-limit-ms")
      o.faults.stallLimit = std::chrono::milliseconds(number(0, kMaxInt));
    else if (a == "--fault") {
      Server::FaultRule rule;
      const std::string faultText = value();
      if (!Server::parseFaultRule(faultText, rule)) {
        std::fprintf(stderr, "xpupload-server: bad fault '%s'\n%s", faultText.c_str(), kUsage);
        return 2;
      }
      // Repeated --fault options add up, in command-line order.
      o.faults.rules.push_back(rule);
    } else if (a == "--print-key") printKey = value();
    else if (a == "--print-states") printStates = value();
    else if (hasInline) {
      // Reached by a flag such as --verbose=1, and also by an unknown name written with '='.
      std::fprintf(stderr, "xpupload-server: %s takes no value\n%s", a.c_str(), kUsage);
      return 2;
    } else if (a == "--verbose") o.verbose = true;
    else if (a == "--grant-channel-zero") o.faults.grantChannelZero = true;
    else if (a == "--grant-no-channels") o.faults.grantNoChannels = true;
    else if (a == "--always-wait") o.faults.alwaysWaitOthers = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("xpupload-server %s\n", XPUPLOAD_VERSION_STRING);
      return 0;
    } else {
      std::fprintf(stderr, "xpupload-server: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (o.certFile.empty() != o.keyFile.empty()) {
    std::fprintf(stderr, "xpupload-server: --cert and --key go together\n");
    return 2;
  }
  // Wins over --print-key when both are given, and needs no secret.
  if (!printStates.empty()) return printBlockStates(printStates);
  if (!printKey.empty()) {
    // "7:ab12" is split into uin 7 and digest ab12.
    const size_t colon = printKey.find(':');
    if (colon == std::string::npos) return 2;
    // A secret given by option takes precedence; the data directory is consulted only without one.
    if (o.secret.empty() && !o.dataDir.empty()) o.secret = Server::dataDirSecret(o.dataDir, false);
    if (o.secret.empty()) {
      std::fprintf(stderr, "xpupload-server: --print-key needs --secret-file, --secret or the "
                           "--data-dir of a server that has run\n");
      return 2;
    }
    std::printf("%s\n", Server::uploadKey(o.secret, std::stoll(printKey.substr(0, colon)),
                                          printKey.substr(colon + 1))
                            .c_str());
    return 0;
  }

  // Block the stop signals before any server thread exists, so that every thread inherits
  // the mask and only sigwait() below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Server server(o);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "xpupload-server: %s\n", error.c_str());
    return 1;
  }
  // Ports are read back from the started server, since the options may hold 0 for ephemeral.
  std::printf("https-port=%d report-port=%d ca=%s data-dir=%s\n", server.httpsPort(),
              server.reportPort(), server.caPemPath().c_str(), server.dataDir().c_str());
  // Stdout into a pipe is normally block-buffered, so without the flush a waiting script would not
  // see the line while main() sits in sigwait().
  std::fflush(stdout);
  int received = 0;
  // Takes the signal without its default action, so the process survives to run stop(). Another
  // SIGINT or SIGTERM during the shutdown stays pending, as both remain blocked.
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
