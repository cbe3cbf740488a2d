// CliRun: the built xpupload tool run as a user would, for the tests/cli*_test.cpp files
// (their targets define XPUPLOAD_CLI_PATH). The locale is fixed to "C" unless the test names
// one, so the texts a test expects do not depend on the machine it runs on.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"

namespace cli {

using Run = ChildProcess::Result;

inline Run run(const std::vector<std::string>& args,
               ChildProcess::Options options = ChildProcess::Options()) {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    bool named = false;
    for (const std::string& e : options.environment) {
      named = named || e.rfind(std::string(variable) + "=", 0) == 0;
    }
    const std::string name = variable;
    if (!named) options.environment.push_back(name + (name == "LANG" ? "=C" : "="));
  }
  return ChildProcess::run(XPUPLOAD_CLI_PATH, args, options);
}

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Any of the library's log lines (the level names start every one of them).
inline bool hasLogLine(const std::string& text) { return has(text, "RSSDKOG_"); }

// The JSON events of a --json run, one object per stdout line.
inline std::vector<nlohmann::json> events(const std::string& out) {
  std::vector<nlohmann::json> all;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (!line.empty()) all.push_back(nlohmann::json::parse(line, nullptr, false));
    start = end + 1;
  }
  return all;
}

}  // namespace cli
