/*
 * Records what the library calls back with and lets tests query or wait for it. A callback appends
 * its record under lock_ and calls changed(), which wakes the threads in waitUntil; the waitFor
 * functions are conditions run through that loop. Queries return copies, so a test can walk
 * through them while callbacks go on arriving. Records are never removed, so a wait also succeeds
 * when its event came before the call. Secrets live apart from the delegates, in one process-wide
 * list with its own lock.
 */
#include "support/TestDelegate.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Never destroyed: library threads (a report's completion, a session loop) may still log
// while the process exits, after static destructors have run.
struct SecretList {
  std::mutex lock;  // guards list
  std::vector<std::string> list;
};

SecretList& gSecrets() {
  static SecretList* const secrets = new SecretList();
  return *secrets;
}

// Returns a copy, so writeLog searches the text and reports failures without holding the list's
// lock.
std::vector<std::string> secrets() {
  std::lock_guard<std::mutex> lock(gSecrets().lock);
  return gSecrets().list;
}

std::string formatText(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it works on a copy and args stays fresh
  // for a second pass.
  va_copy(copy, args);
  char small[512];
  const int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return std::string();
  // The returned length leaves out the terminator: 511 characters still fit in the 512-byte
  // buffer, while 512 need the second pass.
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, length);
  std::string out(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&out[0], out.size(), format, args);
  // Drops the extra byte that was there for vsnprintf's terminator.
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

void TestDelegate::forbidInLogs(const std::string& secret) {
  // An empty string is found in any text, so registering one would fail every log line.
  if (secret.empty()) return;
  std::lock_guard<std::mutex> lock(gSecrets().lock);
  gSecrets().list.push_back(secret);
}

void TestDelegate::setFileFaults(const std::string& path, const TestFile::Faults& faults) {
  std::lock_guard<std::mutex> lock(lock_);
  // Replaces earlier faults for the path and affects files created from now on; createFile gives
  // each file its own copy.
  faults_[path] = faults;
}

int TestDelegate::filesCreated() const {
  std::lock_guard<std::mutex> lock(lock_);
  return filesCreated_;
}

int TestDelegate::filesDestroyed() const {
  std::lock_guard<std::mutex> lock(lock_);
  return filesDestroyed_;
}

int TestDelegate::filesDestroyedOpen() const {
  std::lock_guard<std::mutex> lock(lock_);
  return filesDestroyedOpen_;
}

void TestDelegate::setIsp(int isp) {
  std::lock_guard<std::mutex> lock(lock_);
  isp_ = isp;
}

void TestDelegate::setOnFinal(std::function<void(const TaskEvent&)> hook) {
  std::lock_guard<std::mutex> lock(lock_);
  // A final callback already under way on another thread may still call the previous hook after
  // this returns, so what that hook captured must live long enough.
  onFinal_ = std::move(hook);
}

std::vector<TestDelegate::TaskEvent> TestDelegate::events() const {
  std::lock_guard<std::mutex> lock(lock_);
  return events_;
}

std::vector<TestDelegate::TaskEvent> TestDelegate::finals(const std::string& taskID) const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<TaskEvent> out;
  for (const TaskEvent& e : events_) {
    // Finish and Stop both count as final, so a task that got both shows two entries here.
    if (e.taskID == taskID && e.kind != TaskEvent::Progress) out.push_back(e);
  }
  return out;
}

std::optional<TestDelegate::TaskEvent> TestDelegate::waitForFinal(const std::string& taskID,
                                                                  Timeout timeout) {
  std::optional<TaskEvent> found;
  waitUntil(
      [&] {
        const auto all = finals(taskID);
        // The first final is kept, even if more have arrived. On timeout found stays empty.
        if (!all.empty()) found = all.front();
        return found.has_value();
      },
      timeout);
  return found;
}

std::vector<TestDelegate::LogLine> TestDelegate::logs() const {
  std::lock_guard<std::mutex> lock(lock_);
  return logs_;
}

size_t TestDelegate::countLogFormat(const std::string& format) const {
  std::lock_guard<std::mutex> lock(lock_);
  size_t n = 0;
  // Compares the unformatted string, so lines from one log statement match whatever their
  // arguments were.
  for (const LogLine& l : logs_) n += l.format == format ? 1 : 0;
  return n;
}

size_t TestDelegate::countLogText(const std::string& text) const {
  std::lock_guard<std::mutex> lock(lock_);
  size_t n = 0;
  for (const LogLine& l : logs_) n += l.text.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool TestDelegate::waitForLogFormat(const std::string& format, Timeout timeout) {
  return waitUntil([&] { return countLogFormat(format) > 0; }, timeout);
}

std::vector<TestDelegate::ShaProgress> TestDelegate::shaProgress() const {
  std::lock_guard<std::mutex> lock(lock_);
  return shaProgress_;
}

std::vector<TestDelegate::ShaFinish> TestDelegate::shaFinishes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return shaFinishes_;
}

std::optional<TestDelegate::ShaFinish> TestDelegate::waitForShaFinish(const std::string& fileID,
                                                                      Timeout timeout) {
  std::optional<ShaFinish> found;
  waitUntil(
      [&] {
        // shaFinishes() takes lock_ itself, which works because waitUntil calls its condition
        // unlocked.
        for (const ShaFinish& f : shaFinishes()) {
          if (f.fileID == fileID) {
            found = f;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool TestDelegate::waitUntil(const std::function<bool()>& condition, Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Read before the condition is tested: a callback that arrives between the test and the wait
      // changes generation_, so the wait ends at once instead of missing it.
      seen = generation_;
    }
    // Tested before the deadline, so the condition gets at least one look even with a zero
    // timeout, and one more after the last wait.
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::unique_lock<std::mutex> lock(lock_);
    // The 20 ms cap covers conditions on state that no callback announces. Near the end the wait
    // shrinks to the time left, for example 5 ms.
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                         Timeout(20)),
                      [&] { return generation_ != seen; });
  }
}

void TestDelegate::changed() {
  ++generation_;
  changed_.notify_all();
}

xpRESTfulFile* TestDelegate::createFile(const std::string& path) {
  TestFile::Faults faults;
  {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = faults_.find(path);
    if (it != faults_.end()) faults = it->second;
    // This fault makes the library see a failed creation; it is not counted in filesCreated_.
    if (faults.noFileObject) return nullptr;
    ++filesCreated_;
    changed();
  }
  return new TestFile(path, faults);
}

void TestDelegate::destroyFile(xpRESTfulFile* file) {
  const auto* testFile = dynamic_cast<const TestFile*>(file);
  // Must be read before the delete. An object that is not a TestFile counts as destroyed but never
  // as open.
  const bool open = testFile != nullptr && testFile->isOpen();
  delete file;
  std::lock_guard<std::mutex> lock(lock_);
  ++filesDestroyed_;
  if (open) ++filesDestroyedOpen_;
  changed();
}

void TestDelegate::recordFinal(TaskEvent event) {
  std::function<void(const TaskEvent&)> hook;
  {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(event);
    // The hook is copied under the lock and called after it is released, so it may use this
    // delegate's own queries. The event is stored by then, so finals() already includes it.
    hook = onFinal_;
    changed();
  }
  if (hook) hook(event);
}

void TestDelegate::onTaskFinish(const std::string& taskID, int errorCode,
                                const std::string& errorMessage) {
  TaskEvent e;
  e.kind = TaskEvent::Finish;
  e.taskID = taskID;
  e.code = errorCode;
  e.message = errorMessage;
  recordFinal(std::move(e));
}

void TestDelegate::onTaskStop(const std::string& taskID) {
  TaskEvent e;
  // The code stays 0 as in a Finish without error, so tell the two apart by kind.
  e.kind = TaskEvent::Stop;
  e.taskID = taskID;
  recordFinal(std::move(e));
}

void TestDelegate::onTaskProgress(const std::string& taskID, int64_t fileSize,
                                  int64_t uploadedSize, int64_t speed, int64_t exSpeed,
                                  int64_t gainSpeed, int flowState) {
  TaskEvent e;
  e.kind = TaskEvent::Progress;
  e.taskID = taskID;
  e.fileSize = fileSize;
  e.uploadedSize = uploadedSize;
  e.speed = speed;
  e.exSpeed = exSpeed;
  e.gainSpeed = gainSpeed;
  e.flowState = flowState;
  // Progress is stored directly and not through recordFinal, so the final hook does not see it.
  std::lock_guard<std::mutex> lock(lock_);
  events_.push_back(std::move(e));
  changed();
}

void TestDelegate::writeLog(int level, const char* levelName, const char* sourceFile,
                            const char* function, int line, const char* threadId,
                            const char* format, ...) {
  LogLine entry;
  entry.level = level;
  // A null pointer becomes an empty string, since building a std::string from null is undefined.
  entry.levelName = levelName ? levelName : "";
  entry.sourceFile = sourceFile ? sourceFile : "";
  entry.function = function ? function : "";
  entry.line = line;
  entry.threadId = threadId ? threadId : "";
  entry.format = format ? format : "";
  va_list args;
  va_start(args, format);
  entry.text = formatText(format, args);
  va_end(args);

  // The search runs on the formatted text, so a secret passed as an argument is caught too. It
  // comes before lock_ is taken, and a line with several registered secrets adds one failure for
  // each.
  for (const std::string& secret : secrets()) {
    if (entry.text.find(secret) == std::string::npos) continue;
    std::string shown = entry.text;  // the failure message itself must not repeat the secret
    for (size_t at; (at = shown.find(secret)) != std::string::npos;) shown.replace(at, secret.size(), "<secret>");
    ADD_FAILURE() << "log line leaks a secret: " << entry.function << ": " << shown;
  }
  std::lock_guard<std::mutex> lock(lock_);
  logs_.push_back(std::move(entry));
  changed();
}

int TestDelegate::getISP() {
  std::lock_guard<std::mutex> lock(lock_);
  return isp_;
}

void TestDelegate::onCalcSHAProgress(const std::string& fileID, int64_t fileSize,
                                     int64_t offset) {
  std::lock_guard<std::mutex> lock(lock_);
  shaProgress_.push_back(ShaProgress{fileID, fileSize, offset});
  changed();
}

void TestDelegate::onCalcSHAFinish(const std::string& fileID, std::vector<std::string>& shaList,
                                   int errorCode, int64_t fileSize) {
  std::lock_guard<std::mutex> lock(lock_);
  // Stores a copy of the list and leaves the caller's own unchanged, although the reference would
  // allow edits.
  shaFinishes_.push_back(ShaFinish{fileID, shaList, errorCode, fileSize});
  changed();
}
