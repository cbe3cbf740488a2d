/*
 * Sorts log lines by their marker text and follows a chain of ids to a file: digest to request id,
 * then request id to upload key id, which data results name. expectFile() has to run before the
 * control pack line arrives, or that line leaves no link to follow. Traces and refusals carry no
 * id, so they are matched through per-thread state. take() removes a file's notes but leaves the
 * id links for later lines.
 */
#include "xpRequestNotes.h"

#include <nlohmann/json.hpp>

namespace {

// The library's log texts this reader depends on.
constexpr char kControlPack[] = "control pack: ";
constexpr char kControlResult[] = "result: ";
constexpr char kDataResult[] = "data pack result: ";
constexpr char kTrace[] = "debuginfo = ";
constexpr char kRefusal[] = "retmsg=";

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The value after "name=" up to the next space or comma.
std::string field(const std::string& text, const std::string& name) {
  // The leading space keeps a name from matching the tail of a longer one; it and the "=" are the
  // 2 added below.
  const size_t at = text.find(" " + name + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + name.size() + 2;
  const size_t end = text.find_first_of(" ,", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The "ukeyid" of the answer body at the end of a result line.
std::string answerUploadKey(const std::string& text) {
  const size_t at = text.find(", rsp=");
  if (at == std::string::npos) return std::string();
  // With exceptions off, a cut or malformed body gives a discarded value, which is no object and
  // so yields no key.
  const nlohmann::json body = nlohmann::json::parse(text.substr(at + 6), nullptr, false);
  if (!body.is_object()) return std::string();
  const auto key = body.find("ukeyid");
  return key != body.end() && key->is_string() ? key->get<std::string>() : std::string();
}

// An absent field arrives here as an empty key and must match nothing, even if a file was stored
// under an empty id.
std::string lookUp(const std::map<std::string, std::string>& map, const std::string& key) {
  if (key.empty()) return std::string();
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

void xpRequestNotes::expectFile(const std::string& digestHex, const std::string& file) {
  std::lock_guard<std::mutex> lock(mu_);
  fileByDigest_[digestHex] = file;
  notes_.erase(file);
}

// The caller holds mu_. An unknown file still replaces thread.file and uses up the trace, so
// neither a later refusal nor the old trace lands on the wrong file.
void xpRequestNotes::resultLineLocked(ThreadState& thread, const std::string& file) {
  thread.file = file;
  std::string trace;
  trace.swap(thread.trace);
  if (!file.empty() && !trace.empty()) notes_[file].trace = std::move(trace);
}

void xpRequestNotes::logLine(const std::string& message) {
  const size_t trace = message.find(kTrace);
  const bool relevant = trace != std::string::npos || startsWith(message, kControlPack) ||
                        startsWith(message, kControlResult) ||
                        startsWith(message, kDataResult) || startsWith(message, kRefusal);
  if (!relevant) return;
  std::lock_guard<std::mutex> lock(mu_);
  ThreadState& thread = threads_[std::this_thread::get_id()];
  if (trace != std::string::npos) {
    thread.trace = message.substr(trace + std::char_traits<char>::length(kTrace));
  } else if (startsWith(message, kControlPack)) {
    const std::string file = lookUp(fileByDigest_, field(message, "sha"));
    if (!file.empty()) fileByRequest_[field(message, "reqID")] = file;
  } else if (startsWith(message, kControlResult)) {
    std::string file = lookUp(fileByRequest_, field(message, "reqid"));
    const std::string uploadKey = answerUploadKey(message);
    // An answer whose request id is unknown can still be placed if its upload key was seen before.
    if (file.empty()) file = lookUp(fileByUploadKey_, uploadKey);
    if (!file.empty() && !uploadKey.empty()) fileByUploadKey_[uploadKey] = file;
    resultLineLocked(thread, file);
  } else if (startsWith(message, kDataResult)) {
    resultLineLocked(thread, lookUp(fileByUploadKey_, field(message, "ukeyid")));
  } else if (!thread.file.empty()) {
    // thread.file stays set, so a second refusal before the next result line overwrites the first.
    notes_[thread.file].serverMessage =
        message.substr(std::char_traits<char>::length(kRefusal));
  }
}

xpRequestNotes::Note xpRequestNotes::take(const std::string& file) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = notes_.find(file);
  if (it == notes_.end()) return Note();
  Note note = std::move(it->second);
  notes_.erase(it);
  return note;
}
