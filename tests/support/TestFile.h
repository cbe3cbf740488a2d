// TestFile: the test host's xpRESTfulFile over a real file (pread), with fault switches that
// stand in for a host whose file goes bad: no object at all, a failing open, failing, short or
// empty reads from a chosen 512 KiB block on. getFileSize answers 0 while the file is not open.
//
// Thread safety: the library uses one object from one thread at a time; the counters are
// atomic so a test may read them from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "xpRESTfulFile.h"

class TestFile : public xpRESTfulFile {
 public:
  struct Faults {
    bool noFileObject = false;  // TestDelegate::createFile answers null for the path
    int openError = 0;          // nonzero: openFile returns it and the file stays closed
    int readError = 0;          // nonzero: readFile returns it, delivering nothing
    bool shortRead = false;     // readFile delivers one byte less than asked and returns 0
    bool zeroRead = false;      // readFile delivers 0 bytes and returns 0
    int64_t fromBlock = 0;      // the read faults hit reads at offsets >= fromBlock * 524288
  };

  explicit TestFile(std::string path);
  TestFile(std::string path, Faults faults);
  ~TestFile() override;  // closes the descriptor if still open

  int openFile() override;  // 0, the fault's code, or errno
  void closeFile() override;
  bool isOpen() const { return fd_.load() >= 0; }
  int readFile(void* buffer, uint32_t* size, int64_t offset) override;
  int64_t getFileSize() override;

  const std::string& path() const { return path_; }
  int openCount() const { return opens_.load(); }
  int closeCount() const { return closes_.load(); }
  int readCount() const { return reads_.load(); }

 private:
  const std::string path_;
  const Faults faults_;
  std::atomic<int> fd_{-1};
  std::atomic<int> opens_{0};
  std::atomic<int> closes_{0};
  std::atomic<int> reads_{0};
};
