// A minimal host of the installed library: a delegate, a file object over stdio, and the
// synchronous calls. Exit 0 when the library answers as a host expects.
#include <xpRESTfulSDK.h>
#include <xpUploadVersion.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Two decimal digits each for minor and patch: 1.2.3 would be 10203. A header whose parts disagree
// stops the build.
static_assert(XPUPLOAD_VERSION == XPUPLOAD_VERSION_MAJOR * 10000 + XPUPLOAD_VERSION_MINOR * 100 +
                                     XPUPLOAD_VERSION_PATCH,
              "the installed version header is whole");

namespace {

// Holds the stream from openFile to closeFile. closeFile clears f_, so the destructor may call it
// again after an explicit close.
class StdioFile : public xpRESTfulFile {
 public:
  explicit StdioFile(std::string path) : path_(std::move(path)) {}
  ~StdioFile() override { closeFile(); }
  int openFile() override {
    f_ = std::fopen(path_.c_str(), "rb");
    return f_ != nullptr ? 0 : 2;
  }
  void closeFile() override {
    if (f_ != nullptr) std::fclose(f_);
    f_ = nullptr;
  }
  // size is the buffer's capacity on entry and the byte count on return: asking for 10 bytes at
  // offset 0 of a 3-byte file leaves 3 there.
  int readFile(void* buffer, uint32_t* size, int64_t offset) override {
    if (f_ == nullptr || std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0) return 5;
    *size = static_cast<uint32_t>(std::fread(buffer, 1, *size, f_));
    return 0;
  }
  // Needs an open file, else gives -1. It leaves the position at the end, which does not disturb
  // readFile because that seeks first.
  int64_t getFileSize() override {
    if (f_ == nullptr || std::fseek(f_, 0, SEEK_END) != 0) return -1;
    return std::ftell(f_);
  }

 private:
  std::string path_;
  FILE* f_ = nullptr;
};

// The callbacks stay empty because main takes its results from return values. createFile and
// destroyFile must match as new and delete.
class Host : public xpRESTfulDelegate {
 public:
  xpRESTfulFile* createFile(const std::string& path) override { return new StdioFile(path); }
  void destroyFile(xpRESTfulFile* file) override { delete file; }
  void onTaskFinish(const std::string&, int, const std::string&) override {}
  void onTaskStop(const std::string&) override {}
  void onTaskProgress(const std::string&, int64_t, int64_t, int64_t, int64_t, int64_t,
                      int) override {}
  void writeLog(int, const char*, const char*, const char*, int, const char*, const char*,
                ...) override {}
  int getISP() override { return 0; }
  void onCalcSHAProgress(const std::string&, int64_t, int64_t) override {}
  void onCalcSHAFinish(const std::string&, std::vector<std::string>&, int, int64_t) override {}
};

std::string hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0xa9 in a signed char would be negative and index
  // before the table. Here it gives "a9".
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer SCRATCH_FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  FILE* f = std::fopen(path.c_str(), "wb");
  // Closing flushes the three bytes to disk, so it must succeed before the library opens the file.
  if (f == nullptr || std::fwrite("abc", 1, 3, f) != 3 || std::fclose(f) != 0) return 2;

  xpRESTfulSDK* sdk = xpUploadSingleton<xpRESTfulSDK>::sharedInstance();
  sdk->init("", "consumer", "test", "1.0", "consumer", false, 1, std::make_shared<Host>());
  // Counted, not returned at once, so one run reports both checks and still reaches fini. Exit
  // code 1 means a wrong answer, 2 a failed setup.
  int failures = 0;
  const int64_t size = sdk->getFileSize(path);
  if (size != 3) {
    std::fprintf(stderr, "getFileSize: %lld, expected 3\n", static_cast<long long>(size));
    ++failures;
  }
  // A file of one short block: the list is just the standard digest of "abc".
  const std::vector<std::string> list = sdk->calcSHA(path);
  const std::string want = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // The size test comes first, so list[0] is read only when it exists. Entries are raw digest
  // bytes, hence hex.
  if (list.size() != 1 || hex(list[0]) != want) {
    std::fprintf(stderr, "calcSHA: %zu entries, first %s, expected %s\n", list.size(),
                 list.empty() ? "-" : hex(list[0]).c_str(), want.c_str());
    ++failures;
  }
  sdk->fini();
  std::printf("consumer: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
