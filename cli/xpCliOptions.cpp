#include "xpCliOptions.h"

#include "xpKeyCommand.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "xpToolText.h"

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

std::string xpCliOptions::usage(Command command) {
  // The help of one command when one is named, of both otherwise.
  std::string text = xpToolText::say(xpText::usageCommands);
  if (command != Command::put) text += xpToolText::say(xpText::usageSha);
  if (command != Command::sha) {
#if XPUPLOAD_CLI_EMBEDDED_SERVER
    text += xpToolText::say(xpText::usagePutWithEmbeddedServer);
#else
    text += xpToolText::say(xpText::usagePutWithoutEmbeddedServer);
#endif
    // --key-command only where the tool can run it (not on Windows).
    const bool keyCommand = xpKeyCommand::available();
    text += xpToolText::say(xpText::usagePutWalkOptions);
    text += xpToolText::say(xpText::usagePutTreeOptions);
    text += xpToolText::say(keyCommand ? xpText::usagePutServerNeedsKeyOrCommand
                                       : xpText::usagePutServerNeedsKey);
    text += xpToolText::say(xpText::usagePutOptions);
    if (keyCommand) text += xpToolText::say(xpText::usagePutKeyCommand);
    text += xpToolText::say(xpText::usagePutOutputOptions);
#if XPUPLOAD_CLI_EMBEDDED_SERVER
    text += xpToolText::say(xpText::usagePutEmbeddedDelay);
#endif
  }
  text += xpToolText::say(xpText::usageCacheOption);
  text += xpToolText::say(xpText::usageLogOptions);
  if (command != Command::sha && command != Command::put) {
    text += xpToolText::say(xpText::usageHelpAndVersion);
  }
  text += xpToolText::say(xpText::usageExitStatus);
  return text;
}

bool xpCliOptions::parse(int argc, const char* const* argv, bool localeChinese,
                         std::string* error) {
  chinese = localeChinese;
  // The language first, so that a complaint about any argument is already in it.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--english") chinese = false;
    if (arg == "--lang=en" || arg == "--lang=zh") chinese = arg == "--lang=zh";
    if (arg == "--lang" && i + 1 < argc) {
      const std::string value = argv[i + 1];
      if (value == "en" || value == "zh") chinese = value == "zh";
    }
  }
  auto say = [this](xpText id, std::initializer_list<std::string> args = {}) {
    return xpToolText::sayIn(chinese, id, args);
  };
  if (argc < 2) {
    *error = say(xpText::optMissingCommand);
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
    *error = say(xpText::optUnknownCommand, {cmd});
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
      helpTopic = command;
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
        *error = say(xpText::optNeedsValue, {name});
        return false;
      }
      value = argv[++i];
      return true;
    };
    // A HOST[:PORT] or HOST:PORT value into *field.
    auto takeHostPort = [&](bool portRequired, std::string* field) -> bool {
      if (!takeValue()) return false;
      if (!hostPort(value, portRequired)) {
        *error = say(portRequired ? xpText::optWantsHostPort : xpText::optWantsHostMaybePort,
                     {name, value});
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
        *error = say(xpText::optLang, {value});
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
        *error = say(xpText::optLogLevel, {value});
        return false;
      }
    } else if (name == "--log-file") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = say(xpText::optLogFile);
        return false;
      }
      logFile = value;
    } else if (name == "--no-cache" && !hasValue) {
      noCache = true;
    } else if (!isPut) {
      *error = say(xpText::optUnknownForSha, {arg});
      return false;
    } else if ((name == "-r" || name == "--recursive") && !hasValue) {
      recursive = true;
    } else if (name == "--follow" && !hasValue) {
      follow = true;
    } else if (name == "--include" || name == "--exclude") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = say(xpText::optFilterEmpty, {name});
        return false;
      }
      filterRules.push_back(xpPathFilter::Rule{name == "--include", value});
    } else if (name == "--dry-run" && !hasValue) {
      dryRun = true;
    } else if (name == "--jobs") {
      if (!takeValue()) return false;
      int64_t n = 0;
      if (!toInt64(value, &n) || n < 1 || n > kMaxJobs) {
        *error = say(xpText::optJobs, {std::to_string(kMaxJobs), value});
        return false;
      }
      jobs = static_cast<int>(n);
    } else if (name == "--test-env" && !hasValue) {
      testEnv = true;
    } else if (name == "--json" && !hasValue) {
      json = true;
    } else if ((name == "-q" || name == "--quiet") && !hasValue) {
      quiet = true;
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
      *error = say(xpText::optProxyPassword);
      return false;
    } else if (name == "--uin") {
      if (!takeValue()) return false;
      if (!toInt64(value, &uin)) {
        *error = say(xpText::optUin, {value});
        return false;
      }
    } else if (name == "--key") {
      if (!takeValue()) return false;
      key = value;
      keyGiven = true;
    } else if (name == "--key-command") {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = say(xpText::optKeyCommandEmpty);
        return false;
      }
      keyCommand = value;
    } else if (name == "--stall-timeout") {
      if (!takeValue()) return false;
      int64_t s = 0;
      if (!toInt64(value, &s) || s < 1 || s > 86400) {
        *error = say(xpText::optStallTimeout, {value});
        return false;
      }
      stallSeconds = static_cast<int>(s);
    } else if (name == "--limit-rate") {
      if (!takeValue()) return false;
      if (!toRate(value, &limitRate)) {
        *error = say(xpText::optLimitRate, {value});
        return false;
      }
    } else if (name == "--embedded-delay-ms") {
      if (!takeValue()) return false;
      int64_t ms = 0;
      if (!toInt64(value, &ms) || ms < 0 || ms > 60000) {
        *error = say(xpText::optEmbeddedDelay, {value});
        return false;
      }
      embeddedDelayMs = static_cast<int>(ms);
    } else if (name == "--retries" || name == "--retry-wait-ms") {
      if (!takeValue()) return false;
      int64_t n = 0;
      const bool tries = name == "--retries";
      const int64_t most = tries ? 100 : 600000;
      if (!toInt64(value, &n) || n < 0 || n > most) {
        *error = say(xpText::optRetries, {name, std::to_string(most), value});
        return false;
      }
      if (tries) {
        retries = static_cast<int>(n);
      } else {
        retryWaitMs = n;
      }
    } else {
      *error = say(xpText::optUnknown, {arg});
      return false;
    }
  }
  if (files.empty()) {
    *error = say(xpText::optNoFile);
    return false;
  }
  if (command == Command::put && !server.empty() && !keyGiven && keyCommand.empty()) {
    *error = say(xpKeyCommand::available() ? xpText::optServerNeedsKeyOrCommand
                                           : xpText::optServerNeedsKey);
    return false;
  }
  if (keyGiven && !keyCommand.empty()) {
    *error = say(xpText::optKeyAndKeyCommand);
    return false;
  }
  if (!keyCommand.empty() && !xpKeyCommand::available()) {
    *error = say(xpText::optKeyCommandUnavailable);
    return false;
  }
  if (embeddedDelayMs > 0 && !server.empty()) {
    *error = say(xpText::optDelayNeedsEmbedded);
    return false;
  }
  if (!proxyUser.empty() && proxy.empty()) {
    *error = say(xpText::optProxyUserNeedsProxy);
    return false;
  }
  if (follow && !recursive) {
    *error = say(xpText::optFollowNeedsRecursive);
    return false;
  }
  if (!filterRules.empty() && !recursive) {
    *error = say(xpText::optFilterNeedsRecursive,
                 {filterRules.front().include ? "--include" : "--exclude"});
    return false;
  }
  return true;
}
