// A minimal C++ host of xpupload through the class xpRESTfulSDK (same compiler and C++ runtime
// as the library): hashes FILE, uploads it and waits for the one final callback.
// Usage: upload FILE UPLOAD_HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY
// (the key comes from the service for this user and the file's SHA-1). Exit 0 on success.
#include <xpRESTfulSDK.h>
#include <xpuploadErrors.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

class File : public xpRESTfulFile {  // a real Windows host opens UTF-8 names as UTF-16
 public:
  explicit File(std::string path) : path_(std::move(path)) {}
  int openFile() override {
    in_.open(path_, std::ios::binary);
    return in_ ? 0 : 2;
  }
  void closeFile() override { in_.close(); }
  int readFile(void* buffer, uint32_t* size, int64_t offset) override {
    in_.clear();
    in_.seekg(offset);
    in_.read(static_cast<char*>(buffer), *size);
    *size = static_cast<uint32_t>(in_.gcount());
    return in_.bad() ? 5 : 0;
  }
  int64_t getFileSize() override {
    in_.clear();
    return static_cast<int64_t>(in_.seekg(0, std::ios::end).tellg());
  }

 private:
  std::string path_;
  std::ifstream in_;
};

class Host : public xpRESTfulDelegate {
 public:
  xpRESTfulFile* createFile(const std::string& path) override { return new File(path); }
  void destroyFile(xpRESTfulFile* file) override { delete file; }
  void onTaskFinish(const std::string& task, int code, const std::string& message) override {
    const char* name = xpupload_code_name(code, XPUPLOAD_ORIGIN_UPLOAD);
    std::printf("\n%s: code %d (%s) %s\n", task.c_str(), code, name ? name : "server's code",
                message.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    done_.notify_all();
  }
  void onTaskStop(const std::string&) override {}
  void onTaskProgress(const std::string&, int64_t size, int64_t uploaded, int64_t speed, int64_t,
                      int64_t, int) override {
    std::printf("\r%lld of %lld bytes, %lld bytes/s", static_cast<long long>(uploaded),
                static_cast<long long>(size), static_cast<long long>(speed));
    std::fflush(stdout);
  }
  void writeLog(int level, const char* levelName, const char*, const char* function, int,
                const char*, const char* format, ...) override {
    if (level != 1) return;  // errors only; any thread, often under a library lock
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s %s: ", levelName, function);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
  }
  int getISP() override { return 0; }
  void onCalcSHAProgress(const std::string&, int64_t, int64_t) override {}
  void onCalcSHAFinish(const std::string&, std::vector<std::string>&, int, int64_t) override {}

  int waitForCode() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return code_ != kRunning; });
    return code_;
  }

 private:
  static constexpr int kRunning = 1 << 30;
  std::mutex mutex_;
  std::condition_variable done_;
  int code_ = kRunning;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: upload FILE UPLOAD_HOST REPORT_HOST CA UIN KEY\n");
    return 2;
  }
  auto host = std::make_shared<Host>();  // lives as long as the process: callbacks may be late
  xpRESTfulSDK* sdk = xpRESTfulSDK::sharedInstance();
  sdk->init("", "example", "cpp", "1.0", "example", false, 1, host);
  sdk->setEngLang(true);
  sdk->setUploadHost(argv[2]);
  sdk->setReportHost(argv[3]);
  sdk->setCAFile(argv[4]);
  const std::vector<std::string> states = sdk->calcSHA(argv[1]);
  if (states.empty()) return 1;
  const std::string task = sdk->createXpUploadTask(std::stoll(argv[5]), argv[1], argv[6], states,
                                                   "", "", 0, false, "", 0, 0, 0);
  sdk->startTask(task);
  const int code = host->waitForCode();
  sdk->fini();
  return code == 0 ? 0 : 1;
}
