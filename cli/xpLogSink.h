// xpLogSink: where the library's log lines go in the host tool. Lines at or below the terminal
// level reach stderr through the console in a short form; the log file, when one is open,
// takes every line at every level with local time, level, thread, source and full function.
// Every message is made printable first (a statistics record may carry raw digest bytes).
//
// Safe from any thread and under library locks: it only formats and writes, never calls the
// library. The delegate owns it and the library keeps the delegate for the life of the
// process, so the file stays open until exit (each line is flushed as it is written).
#pragma once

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

  // Opens (truncates) the log file; false with the system's reason in *error. The open never
  // waits: a FIFO that no program reads is refused at once. Anything but a regular file (a
  // FIFO, a terminal, a device) is written without waiting, so a reader that stops reading
  // cannot hold up a library thread; lines it does not take are lost. The first line that
  // cannot be written (a full disk, /dev/full) gives one warning on stderr.
  bool openFile(const std::string& path, std::string* error);

  // The most detailed level any line could be shown at now (3 with a log file open, else the
  // terminal level): the library need not build a line above it.
  int wantedLevel() const;

  void write(int level, const char* levelName, const char* sourceFile, const char* function,
             int line, const char* threadId, const std::string& message);

 private:
  const std::shared_ptr<xpConsole> console_;
  const int terminalLevel_;
  void writeFileLocked(const std::string& line);

  mutable std::mutex fileLock_;  // guards the members below and every write to the file
  int fd_ = -1;
  std::string path_;
  bool warned_ = false;     // the one warning about lines that could not be written
};
