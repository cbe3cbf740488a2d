// The shared test host itself: file fault switches and the secret guard that other areas'
// tests rely on.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestDelegate.h"
#include "support/TestFile.h"

namespace {

// Exercises the test doubles on inputs whose results are known in advance. One pair of tests
// drives the file object through reads with and without injected faults and checks the returned
// code and the delivered size. The other pair drives the delegate: its log capture, its failure on
// a registered secret, and its creation and counting of files.
constexpr int64_t kBlock = 524288;

TEST(TestFileHost, ReadsThePatternAndAppliesFaultsFromTheChosenBlock) {
  TempDir dir;
  // Block 2 starts at 1048576 and the file ends at 1572874, so a 100-byte read there comes up
  // short only through a fault.
  const std::string path = dir.writeFileOfSize("blocks.bin", 3 * kBlock + 10);
  struct Case {
    const char* name;
    TestFile::Faults faults;
    int expectedCode;
    uint32_t expectedSize;  // for a 100-byte read at block 2
  };
  TestFile::Faults readFails;
  readFails.readError = 13;
  readFails.fromBlock = 2;
  TestFile::Faults shortRead;
  shortRead.shortRead = true;
  shortRead.fromBlock = 2;
  TestFile::Faults zeroRead;
  zeroRead.zeroRead = true;
  zeroRead.fromBlock = 2;
  const Case cases[] = {
      {"no fault", {}, 0, 100},
      {"read error", readFails, 13, 0},
      {"short read", shortRead, 0, 99},
      {"zero read", zeroRead, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file(path, c.faults);
    ASSERT_EQ(file.openFile(), 0);
    EXPECT_EQ(file.getFileSize(), 3 * kBlock + 10);
    // Block 1 is never affected.
    std::string buffer(100, '\0');
    // size carries the requested count in and the delivered count out, so it is set again before
    // the second read.
    uint32_t size = 100;
    EXPECT_EQ(file.readFile(&buffer[0], &size, kBlock + 5), 0);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(buffer, TempDir::patternBytes(kBlock + 5, 100));
    size = 100;
    EXPECT_EQ(file.readFile(&buffer[0], &size, 2 * kBlock), c.expectedCode);
    EXPECT_EQ(size, c.expectedSize);
    // With a read error or zero read, size is 0 and two empty strings are compared; a short read
    // compares 99 bytes.
    EXPECT_EQ(buffer.substr(0, size), TempDir::patternBytes(2 * kBlock, size));
    file.closeFile();
    EXPECT_EQ(file.getFileSize(), 0);  // closed: no size
  }
}

TEST(TestFileHost, OpenFaultsAndTheEndOfTheFile) {
  TempDir dir;
  const std::string path = dir.writeFile("small.bin", "abcdef");
  TestFile::Faults openFails;
  openFails.openError = 77;
  TestFile failing(path, openFails);
  EXPECT_EQ(failing.openFile(), 77);
  EXPECT_EQ(failing.getFileSize(), 0);

  TestFile file(path);
  ASSERT_EQ(file.openFile(), 0);
  char buffer[16];
  uint32_t size = sizeof buffer;
  // Sixteen bytes are asked for at offset 4 of a 6-byte file: two arrive with code 0, so reaching
  // the end is not an error.
  EXPECT_EQ(file.readFile(buffer, &size, 4), 0);
  EXPECT_EQ(std::string(buffer, size), "ef");
  EXPECT_NE(TestFile(dir.filePath("absent")).openFile(), 0);
}

TEST(TestDelegateHost, LogLineWithARegisteredSecretFailsTheTest) {
  TestDelegate::forbidInLogs("guarded-secret-6b0f");
  TestDelegate delegate;
  // The secret comes in through the argument, not the format, so the guard has to look at the
  // formatted text. The macro absorbs the expected failure.
  EXPECT_NONFATAL_FAILURE(delegate.writeLog(1, "RSSDKOG_ERROR", "unit", "f", 1, "1", "key=%s",
                                            "guarded-secret-6b0f"),
                          "log line leaks a secret");
  delegate.writeLog(2, "RSSDKOG_INFO", "unit", "f", 2, "1", "key=%s", "***(len=19)");
  EXPECT_EQ(delegate.countLogText("key=***(len=19)"), 1u);
}

TEST(TestDelegateHost, FileFaultsPerPathAndFormattedLongLines) {
  TestDelegate delegate;
  TestFile::Faults none;
  none.noFileObject = true;
  delegate.setFileFaults("/no/object", none);
  EXPECT_EQ(delegate.createFile("/no/object"), nullptr);
  xpRESTfulFile* file = delegate.createFile("/some/path");
  ASSERT_NE(file, nullptr);
  delegate.destroyFile(file);
  // Two creations were requested, but the refused one returned null and is not counted.
  EXPECT_EQ(delegate.filesCreated(), 1);
  EXPECT_EQ(delegate.filesDestroyed(), 1);

  // The trailing exclamation mark shows that the end of a 3001-byte line survives.
  const std::string longText(3000, 'z');
  delegate.writeLog(3, "RSSDKOG_DEV", "unit", "f", 3, "1", "%s!", longText.c_str());
  EXPECT_EQ(delegate.countLogText(longText + "!"), 1u);
}

}  // namespace
