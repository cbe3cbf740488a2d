#include "xpCliOptions.h"

#include "xpKeyCommand.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// More files in flight than this only queue behind the library's three connections.
constexpr int64_t kMaxJobs = 64;

bool toInt64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

// "2000", "500K", "1.5M", "1G": bytes per second, K being 1024 as for curl's --limit-rate.
// Only what the help shows: digits, an optional fraction, an optional K, M or G (no sign, no
// spaces, no hex or exponent, which strtod alone would take).
bool toRate(const std::string& text, uint64_t* out) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (digits() == 0) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  const std::string number = text.substr(0, i);
  const std::string suffix = text.substr(i);
  double scale = 1;
  if (suffix == "k" || suffix == "K") {
    scale = 1024.0;
  } else if (suffix == "m" || suffix == "M") {
    scale = 1024.0 * 1024;
  } else if (suffix == "g" || suffix == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else if (!suffix.empty()) {
    return false;
  }
  const double bytes = std::strtod(number.c_str(), nullptr) * scale;
  if (bytes > 1e15 || (bytes > 0 && bytes < 1)) return false;
  *out = static_cast<uint64_t>(bytes);
  return true;
}

bool hostPort(const std::string& text, bool portRequired) {
  if (text.empty()) return false;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return !portRequired;
  int64_t port = 0;
  return colon > 0 && toInt64(text.substr(colon + 1), &port) && port > 0 && port < 65536;
}

}  // namespace

std::string xpCliOptions::usage() {
  return "usage:\n"
         "  xpupload sha [--background] [log options] FILE...\n"
         "      Prints each file's SHA-1 block state list in hex, one line per 512 KiB block\n"
         "      (the whole-file digest last). --background hashes through startCalcSHA with a\n"
         "      progress bar on stderr.\n"
         "  xpupload put [options] FILE|DIR...\n"
         "      Hashes and uploads each file. Without --server it starts the reference server\n"
         "      on 127.0.0.1 with a fresh CA, derives the upload key, and checks afterwards that\n"
         "      the server's copy has the source's SHA-1.\n"
         "    -r, --recursive        upload the regular files under each DIR\n"
         "    --follow               with -r, follow symbolic links (skipped otherwise)\n"
         "    --jobs N               files in flight at once, 1..64 (default 3)\n"
         "    --server HOST[:PORT]   upload server (then --key or --key-command is needed)\n"
         "    --report-host HOST[:PORT]  statistics endpoint (default: the embedded server;\n"
         "                           with --server, none: no statistics are sent)\n"
         "    --ca PEM               trusted CA file for TLS verification\n"
         "    --proxy HOST:PORT      HTTP proxy\n"
         "    --proxy-user USER      proxy user; password from XPUPLOAD_PROXY_PASSWORD or a prompt\n"
         "    --uin N                user number (default 10001)\n"
         "    --key KEY              upload key\n"
         "    --key-command CMD      run CMD through the shell for each file's key (its first\n"
         "                           output line); the file is in XPUPLOAD_FILE, XPUPLOAD_SHA1,\n"
         "                           XPUPLOAD_SIZE and XPUPLOAD_UIN\n"
         "    --test-env             use the test upload path\n"
         "    --json                 one JSON object per event on stdout\n"
         "    --stall-timeout SECONDS  stop a transfer that shows no event for so long (120)\n"
         "    --limit-rate RATE      cap the upload rate of all files together, in bytes per\n"
         "                           second with an optional K, M or G (1024s); 0: no cap\n"
         "    --embedded-delay-ms MS  the embedded server delays each answer (to watch progress)\n"
         "    --retries N            try a file again up to N times after a failure a later\n"
         "                           try can pass: network, busy server, stall (3); each try\n"
         "                           resumes where the server stands\n"
         "    --retry-wait-ms MS     wait before the second try; later waits double, up to\n"
         "                           60 s, plus up to a quarter at random (5000)\n"
         "  log options (both commands):\n"
         "    --log-level none|error|info|dev  library log lines on stderr (default none)\n"
         "    --log-file FILE        every library log line, all levels, with time and thread\n"
         "    --lang en|zh           language of messages (default: from the locale);\n"
         "                           --english is --lang en\n"
         "  xpupload --help | --version\n"
         "Exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors,\n"
         "130 when interrupted (Ctrl-C), 143 on SIGTERM, 129 on SIGHUP.\n";
}

bool xpCliOptions::parse(int argc, const char* const* argv, bool localeChinese,
                         std::string* error) {
  chinese = localeChinese;
  if (argc < 2) {
    *error = "missing command";
    return false;
  }
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    command = Command::help;
    return true;
  }
  if (cmd == "--version" || cmd == "version") {
    command = Command::version;
    return true;
  }
  if (cmd == "sha") {
    command = Command::sha;
  } else if (cmd == "put") {
    command = Command::put;
  } else {
    *error = "unknown command '" + cmd + "'";
    return false;
  }

  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      command = Command::help;
      return true;
    }
    // Options taking a value accept "--name value" and "--name=value".
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // A HOST[:PORT] or HOST:PORT value into *field.
    auto takeHostPort = [&](bool portRequired, std::string* field) -> bool {
      if (!takeValue()) return false;
      if (!hostPort(value, portRequired)) {
        *error = name + (portRequired ? " wants HOST:PORT" : " wants HOST[:PORT]") + ", got '" +
                 value + "'";
        return false;
      }
      *field = value;
      return true;
    };
    const bool isPut = command == Command::put;
    if (name == "--background" && command == Command::sha && !hasValue) {
      background = true;
    } else if (name == "--english" && !hasValue) {
      chinese = false;
    } else if (name == "--lang") {
      if (!takeValue()) return false;
      if (value != "en" && value != "zh") {
        *error = "--lang wants en or zh, got '" + value + "'";
        return false;
      }
      chinese = value == "zh";
    } else if (name == "--log-level") {
      if (!takeValue()) return false;
      static const char* const kLevels[] = {"none", "error", "info", "dev"};
      logLevel = -1;
      for (int level = 0; level < 4; ++level) {
        if (value == kLevels[level]) logLevel = level;
      }
      if (logLevel < 0) {
        *error = "--log-level wants none, error, info or dev, got '" + value + "'";
        return false;
      }
    } else if (name == "--log-file") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = "--log-file wants a file name";
        return false;
      }
      logFile = value;
    } else if (!isPut) {
      *error = "unknown option '" + arg + "' for sha";
      return false;
    } else if ((name == "-r" || name == "--recursive") && !hasValue) {
      recursive = true;
    } else if (name == "--follow" && !hasValue) {
      follow = true;
    } else if (name == "--jobs") {
      if (!takeValue()) return false;
      int64_t n = 0;
      if (!toInt64(value, &n) || n < 1 || n > kMaxJobs) {
        *error = "--jobs wants a number from 1 to " + std::to_string(kMaxJobs) + ", got '" +
                 value + "'";
        return false;
      }
      jobs = static_cast<int>(n);
    } else if (name == "--test-env" && !hasValue) {
      testEnv = true;
    } else if (name == "--json" && !hasValue) {
      json = true;
    } else if (name == "--server") {
      if (!takeHostPort(false, &server)) return false;
    } else if (name == "--report-host") {
      if (!takeHostPort(false, &reportHost)) return false;
    } else if (name == "--ca") {
      if (!takeValue()) return false;
      caFile = value;
    } else if (name == "--proxy") {
      if (!takeHostPort(true, &proxy)) return false;
    } else if (name == "--proxy-user") {
      if (!takeValue()) return false;
      proxyUser = value;
    } else if (name == "--proxy-password") {
      *error = "the proxy password is never taken from the command line; set "
               "XPUPLOAD_PROXY_PASSWORD or answer the prompt";
      return false;
    } else if (name == "--uin") {
      if (!takeValue()) return false;
      if (!toInt64(value, &uin)) {
        *error = "--uin wants a number, got '" + value + "'";
        return false;
      }
    } else if (name == "--key") {
      if (!takeValue()) return false;
      key = value;
      keyGiven = true;
    } else if (name == "--key-command") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = "--key-command wants a command";
        return false;
      }
      keyCommand = value;
    } else if (name == "--stall-timeout") {
      if (!takeValue()) return false;
      int64_t s = 0;
      if (!toInt64(value, &s) || s < 1 || s > 86400) {
        *error = "--stall-timeout wants seconds (1..86400), got '" + value + "'";
        return false;
      }
      stallSeconds = static_cast<int>(s);
    } else if (name == "--limit-rate") {
      if (!takeValue()) return false;
      if (!toRate(value, &limitRate)) {
        *error = "--limit-rate wants bytes per second such as 500K or 2M, got '" + value + "'";
        return false;
      }
    } else if (name == "--embedded-delay-ms") {
      if (!takeValue()) return false;
      int64_t ms = 0;
      if (!toInt64(value, &ms) || ms < 0 || ms > 60000) {
        *error = "--embedded-delay-ms wants milliseconds (0..60000), got '" + value + "'";
        return false;
      }
      embeddedDelayMs = static_cast<int>(ms);
    } else if (name == "--retries" || name == "--retry-wait-ms") {
      if (!takeValue()) return false;
      int64_t n = 0;
      const bool tries = name == "--retries";
      const int64_t most = tries ? 100 : 600000;
      if (!toInt64(value, &n) || n < 0 || n > most) {
        *error = name + " wants a number from 0 to " + std::to_string(most) + ", got '" +
                 value + "'";
        return false;
      }
      if (tries) {
        retries = static_cast<int>(n);
      } else {
        retryWaitMs = n;
      }
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  if (files.empty()) {
    *error = "no FILE given";
    return false;
  }
  if (command == Command::put && !server.empty() && !keyGiven && keyCommand.empty()) {
    *error = "--server needs --key or --key-command (the upload key comes from the service)";
    return false;
  }
  if (keyGiven && !keyCommand.empty()) {
    *error = "--key and --key-command exclude each other";
    return false;
  }
  if (!keyCommand.empty() && !xpKeyCommand::available()) {
    *error = "--key-command is not available on this system; give --key";
    return false;
  }
  if (embeddedDelayMs > 0 && !server.empty()) {
    *error = "--embedded-delay-ms applies only to the embedded server (no --server)";
    return false;
  }
  if (!proxyUser.empty() && proxy.empty()) {
    *error = "--proxy-user needs --proxy";
    return false;
  }
  if (follow && !recursive) {
    *error = "--follow applies to folders walked with -r";
    return false;
  }
  return true;
}
