// xpConsole: the tool's one way to the terminal.
//
// Result lines go to stdout, log lines to stderr, and the live status line (progress bar) to
// the stream chosen at construction. All of it shares one mutex, so a log line from a library
// thread never tears the bar: it wipes the status line, prints, and redraws it. Safe to call
// from any thread; it never calls into the library, so writeLog may use it under library locks.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class xpConsole {
 public:
  // statusStream is stdout or stderr; the status line is drawn in place only when allowed and
  // that stream is a terminal that takes escape sequences (on Windows, a console that accepts
  // virtual-terminal processing): live(). Otherwise setStatus is ignored and callers print
  // plain lines.
  xpConsole(FILE* statusStream, bool allowLive);

  bool live() const { return live_; }
  // Columns of the status terminal (80 when unknown).
  int width() const { return width_; }

  // The status block: one line, or several separated by '\n' (the last without one), each
  // made printable.
  void setStatus(const std::string& line);
  // Removes the status line from the screen.
  void clearStatus();
  // clearStatus for leaving at once: skipped while another thread holds the streams (a write
  // stuck behind a paused terminal or an unread pipe must not keep the process from ending).
  void clearStatusIfFree();
  // One line each: everything in it is made printable (a '\n' too, so one call is one line).
  void printOut(const std::string& line);
  void printErr(const std::string& line);

  // True when the stream is an interactive terminal.
  static bool isTerminal(FILE* stream);

 private:
  void printLine(FILE* stream, const std::string& line);
  void wipeLocked();
  void redrawLocked();

  FILE* const status_;
  const bool live_;
  const int width_;
  std::mutex mu_;       // guards status text and every write to the streams
  std::string line_;    // guarded by mu_: the status line currently on screen
};
