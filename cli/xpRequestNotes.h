// xpRequestNotes: what the library's log says about a file's requests that its final callback
// does not carry: the server's refusal text ("retmsg") and libcurl's account of a failed
// transfer (its verbose trace, which tells an expired certificate from an unknown CA, or a
// proxy's refusal from a reset). The log lines name no task; they are tied to a file through
// the request ids and upload key ids the packets log:
//   "control pack: ... reqID=R sha=HEX ..."   request R uploads the file whose digest is HEX
//   "result: ... reqid=R, rsp=BODY"          its answer; the "ukeyid" in BODY is that file's
//   "data pack result: ... ukeyid=K ... reqid=R, rsp=BODY"
// A transfer's trace ("debuginfo = ...") comes on the session thread just before its result
// line, and a refusal ("retmsg=...") right after it: each is kept for the file of the result
// line on the same thread. So with several files in flight every note reaches its own file.
//
// Thread-safe: the delegate feeds it from any library thread (under library locks; it calls
// nothing back), the main thread registers files and takes their notes.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

class xpRequestNotes {
 public:
  struct Note {
    std::string serverMessage;  // the last refusal text of the file's requests
    std::string trace;          // the trace of the file's last request that failed or was refused
  };

  // Main thread, before the file's task is created: the file whose whole-file digest (hex)
  // the control packet will name.
  void expectFile(const std::string& digestHex, const std::string& file);
  // Any thread: one formatted library log line.
  void logLine(const std::string& message);
  // The notes of a file, removed from here.
  Note take(const std::string& file);

 private:
  struct ThreadState {
    std::string trace;  // the last trace seen on the thread, not yet tied to a file
    std::string file;   // the file of the thread's last result line
  };

  void resultLineLocked(ThreadState& thread, const std::string& file);

  std::mutex mu_;  // guards everything below; never held while calling out
  std::map<std::string, std::string> fileByDigest_;
  std::map<std::string, std::string> fileByRequest_;    // request id -> file
  std::map<std::string, std::string> fileByUploadKey_;  // "ukeyid" -> file
  std::map<std::thread::id, ThreadState> threads_;
  std::map<std::string, Note> notes_;  // by file
};
