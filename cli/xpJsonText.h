// xpJsonText: text for the tool's JSON lines. The JSON library refuses (throws) to write a
// string that is not UTF-8, and a POSIX file name may be any bytes: such a name is written
// readable, with each invalid byte as \xNN, and its exact bytes go in hex beside it, so a
// reader loses nothing. Every line is written in ASCII (other characters as \uXXXX), so no
// control character, C1 included, reaches the terminal through it. Pure; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class xpJsonText {
 public:
  // j[key] = name when it is UTF-8. Otherwise j[key] holds the name with invalid bytes (and
  // control characters) as \xNN, and j[key + "Hex"] the name's bytes in lowercase hex.
  static void putName(nlohmann::json& j, const std::string& key, const std::string& name);
  // Text that is always UTF-8 (a message or a cause that may carry outside bytes).
  static std::string text(const std::string& text);
  // One line of JSON in pure ASCII; never throws.
  static std::string dump(const nlohmann::json& j);
};
