// The host's log threshold (xpupload_set_log_level), seen where the lines end: the C host's
// write_log. Each row runs the same small scenario (an unknown task stopped, a one-block file
// hashed and uploaded to the reference server) and checks which of its marker lines arrive,
// that nothing above the threshold arrives, and that what passes is the line the default
// delivers, unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/CInterfaceFixture.h"
#include "xpupload.h"

namespace {

using Line = TestDelegate::LogLine;

// One marker per level and path: a host-thread error, an info line of the core, a transport
// line (formatted by the session's printer, delivered as INFO), a per-file trace.
enum Marker { kError, kInfo, kTransport, kDev };
const char* const kMarkerNames[] = {"error", "info", "transport", "dev"};

class CLogLevelTest : public CInterfaceFixture {
 protected:
  void TearDown() override {
    xpupload_set_log_level(3);  // what a process starts with: every line
    CInterfaceFixture::TearDown();
  }

  struct Run {
    std::map<Marker, Line> markers;  // the first line of each marker that arrived
    std::vector<Line> all;           // every line recorded during the run
  };

  // The scenario, with names unique to `tag`; lines recorded from the moment it starts.
  // infoLines: the threshold takes INFO lines, so the run also waits for the line its
  // statistics record logs when it is answered, which may come after the task's end: left in
  // flight, it would land among the next row's lines.
  Run runScenario(const std::string& tag, uint32_t seed, bool infoLines) {
    const size_t mark = delegate_->logs().size();
    const std::string unknown = "c-no-such-task-" + tag;
    EXPECT_EQ(xpupload_stop_task(unknown.c_str()), XPUPLOAD_OK);
    const std::string path = writeRandomFile("log-" + tag + ".bin", 3000, seed);
    const std::string taskID = cStart(path);
    EXPECT_EQ(waitFinal(taskID).code, 0);
    EXPECT_TRUE(drainTaskQueue());
    if (infoLines) {
      EXPECT_TRUE(delegate_->waitUntil(
          [&] {
            const std::vector<Line> logs = delegate_->logs();
            for (size_t i = mark; i < logs.size(); ++i) {
              if (logs[i].text.rfind("report data: ", 0) == 0) return true;
            }
            return false;
          },
          std::chrono::seconds(20)));
    }

    Run run;
    const std::vector<Line> logs = delegate_->logs();
    run.all.assign(logs.begin() + static_cast<std::ptrdiff_t>(mark), logs.end());
    for (const Line& line : run.all) {
      Marker m;
      if (line.text == "exception! task not found,taskID=" + unknown) {
        m = kError;
      } else if (line.text.rfind("createUploadTask uin=" + std::to_string(kUin) + " url=" + path, 0) == 0) {
        m = kInfo;
      } else if (line.text.rfind("func:mcpw::Session::getResult line:", 0) == 0 &&
                 line.text.find("debuginfo = ") != std::string::npos) {
        m = kTransport;
      } else if (line.text.rfind("sha fileID=" + path + " size=3000", 0) == 0) {
        m = kDev;
      } else {
        continue;
      }
      run.markers.emplace(m, line);
    }
    return run;
  }
};

// Where a line comes from and how it is made: equal between runs whatever their names.
std::string origin(const Line& line) {
  return std::to_string(line.level) + " " + line.levelName + " " + line.sourceFile + " " +
         line.function + ":" + std::to_string(line.line) + " [" + line.format + "]";
}

TEST_F(CLogLevelTest, LinesAboveTheThresholdNeverArriveAndTheOthersArriveUnchanged) {
  // The first row sets nothing: a process starts with every line, levels 1 to 3.
  const Run defaults = runScenario("default", 71, true);
  for (int m = kError; m <= kDev; ++m) {
    SCOPED_TRACE(kMarkerNames[m]);
    ASSERT_EQ(defaults.markers.count(static_cast<Marker>(m)), 1u);
  }
  EXPECT_EQ(defaults.markers.at(kError).level, 1);
  EXPECT_EQ(defaults.markers.at(kInfo).level, 2);
  EXPECT_EQ(defaults.markers.at(kTransport).level, 2);
  EXPECT_EQ(defaults.markers.at(kDev).level, 3);

  const struct {
    int32_t level;
    bool error, info, dev;  // which markers arrive (the transport line is an INFO line)
  } rows[] = {
      {2, true, true, false},
      {0, false, false, false},
      {1, true, false, false},
      {3, true, true, true},
  };
  uint32_t seed = 72;
  for (const auto& row : rows) {
    const std::string tag = "level" + std::to_string(row.level);
    SCOPED_TRACE(tag);
    ASSERT_EQ(xpupload_set_log_level(row.level), XPUPLOAD_OK);
    const Run run = runScenario(tag, seed++, row.level >= 2);
    for (const Line& line : run.all) EXPECT_LE(line.level, row.level) << line.text;
    const bool expected[] = {row.error, row.info, row.info, row.dev};
    for (int m = kError; m <= kDev; ++m) {
      SCOPED_TRACE(kMarkerNames[m]);
      const auto found = run.markers.find(static_cast<Marker>(m));
      ASSERT_EQ(found != run.markers.end(), expected[m]);
      if (found == run.markers.end()) continue;
      EXPECT_EQ(origin(found->second), origin(defaults.markers.at(static_cast<Marker>(m))));
      EXPECT_FALSE(found->second.threadId.empty());
    }
    // Whole texts where the scenario fixes them.
    if (row.error) {
      EXPECT_EQ(run.markers.at(kError).text, "exception! task not found,taskID=c-no-such-task-" + tag);
    }
  }
}

// A refused level leaves the threshold where it was.
TEST_F(CLogLevelTest, ALevelOutsideZeroToThreeIsRefusedAndChangesNothing) {
  ASSERT_EQ(xpupload_set_log_level(1), XPUPLOAD_OK);
  for (int32_t bad : {-1, 4, 100, INT32_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(xpupload_set_log_level(bad), XPUPLOAD_E_INVALID_ARGUMENT);
  }
  const Run run = runScenario("refused", 90, false);
  EXPECT_EQ(run.markers.count(kError), 1u);
  EXPECT_EQ(run.markers.count(kInfo), 0u);
  EXPECT_EQ(run.markers.count(kDev), 0u);
  for (const Line& line : run.all) EXPECT_EQ(line.level, 1) << line.text;
}

}  // namespace
