// xpKeyCommand: the upload key of one file from the user's --key-command. The command runs
// through /bin/sh -c with the file's facts in its environment only (XPUPLOAD_FILE,
// XPUPLOAD_SHA1: the whole-file digest in hex, XPUPLOAD_SIZE, XPUPLOAD_UIN): the name never
// becomes part of the command text, so no file name can change what the command does. The
// first line of its standard output is the key, which the tool never prints or logs.
//
// Bounded: stdin is /dev/null, at most a few KiB of its output are kept, and a command that
// runs longer than the time limit, or is still running on Ctrl-C or when the caller cancels,
// is killed with its process group. The group is in the background of the terminal, so a
// command that reads or sets up the terminal is stopped by the kernel (SIGTTIN, SIGTTOU) and
// would never go on: it is killed at once and named as such, as is a command whose shell
// ended while a program it started still holds its output. A failure names the command's
// exit and its stderr, made printable. keyFor may run on several threads at once; not
// available on Windows (available() says so).
#pragma once

#include <atomic>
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

  // How long the output may stay open once the shell has ended, for a last line of a
  // program it left behind.
  static constexpr std::chrono::milliseconds kHeldOutputGrace{2000};

  // The key for one file, or false with the cause in plain words in *error. The command is
  // ended early on a stop signal (xpInterrupt) or once *cancel is set.
  bool keyFor(const Facts& facts, std::string* key, std::string* error,
              const std::atomic<bool>* cancel = nullptr) const;

  static bool available();

 private:
  const std::string command_;
  const std::chrono::milliseconds timeLimit_;
};
