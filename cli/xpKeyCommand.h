// xpKeyCommand: the upload key of one file from the user's --key-command. The command runs
// through /bin/sh -c with the file's facts in its environment only (XPUPLOAD_FILE,
// XPUPLOAD_SHA1: the whole-file digest in hex, XPUPLOAD_SIZE, XPUPLOAD_UIN): the name never
// becomes part of the command text, so no file name can change what the command does. The
// first line of its standard output is the key, which the tool never prints or logs.
//
// Bounded: stdin is /dev/null, at most a few KiB of its output are kept, and a command that
// runs longer than the time limit, or is still running on Ctrl-C, is killed with its process
// group. A failure names the command's exit and its stderr, made printable. Main thread; not
// available on Windows (available() says so).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class xpKeyCommand {
 public:
  static constexpr std::chrono::seconds kDefaultTimeLimit{30};

  struct Facts {
    std::string file;     // as listed (UTF-8)
    std::string sha1Hex;  // lowercase hex of the whole-file digest
    int64_t size = 0;
    int64_t uin = 0;
  };

  explicit xpKeyCommand(std::string command,
                        std::chrono::milliseconds timeLimit = kDefaultTimeLimit);

  // The key for one file, or false with the cause in plain words in *error.
  bool keyFor(const Facts& facts, std::string* key, std::string* error) const;

  static bool available();

 private:
  const std::string command_;
  const std::chrono::milliseconds timeLimit_;
};
