// xpLogSink: where the library's log lines go in the host tool. Lines at or below the terminal
// level reach stderr through the console in a short form; the log file, when one is open,
// takes every line at every level with local time, level, thread, source and full function.
// Every message is made printable first (a statistics record may carry raw digest bytes).
//
// Safe from any thread and under library locks: it only formats and writes, never calls the
// library. The delegate owns it and the library keeps the delegate for the life of the
// process, so the file stays open until exit (each line is flushed as it is written).
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class xpConsole;

class xpLogSink {
 public:
  // terminalLevel: 0 none, 1 error, 2 info, 3 dev.
  xpLogSink(std::shared_ptr<xpConsole> console, int terminalLevel);
  ~xpLogSink();
  xpLogSink(const xpLogSink&) = delete;
  xpLogSink& operator=(const xpLogSink&) = delete;

  // Opens (truncates) the log file; false with the system's reason in *error.
  bool openFile(const std::string& path, std::string* error);

  void write(int level, const char* levelName, const char* sourceFile, const char* function,
             int line, const char* threadId, const std::string& message);

 private:
  const std::shared_ptr<xpConsole> console_;
  const int terminalLevel_;
  std::mutex fileLock_;     // guards file_ and every write to it
  std::FILE* file_ = nullptr;
};
