// Every value that hosts and servers rely on and that no setting changes, in one table, checked
// against the running library with the defaults a host gets (nothing here shortens a time
// limit or swaps a table): the connections of the upload session, the time limits, the retry
// count, the packet and speed-test sizes, the speed-test period, the query parameter orders
// and fixed values, the form and JSON member names of each packet, the answer members the
// library reads (each spelled exactly, seen through what the library does with it), every
// message text a host gets by default, and the log level of the fixed log lines.
//
// Each row belongs to one scenario: the scenario's test drives a real upload against a
// scripted HTTPS server (and a plain report endpoint), collects what the servers saw, what the
// host heard and what was logged, and then checks each of its rows. Time limits, which would
// take minutes to watch, are read from what the transport hands each request. The message
// tables themselves are pinned text by text in foundation_common_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/xpJson.h"
#include "support/CoreFixture.h"
#include "support/PollUntil.h"
#include "support/xpFakeViews.h"
#include "support/xpSilentPort.h"
#include "support/xpTestHttpServer.h"
#include "support/xpTaskOnCoreViews.h"
#include "support/xpTestTlsFiles.h"
#include "transport/mcpwRequest.h"
#include "xpImpl/xpMeasuredSpeed.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

using Recorded = xpTestHttpServer::Recorded;
using Event = TestDelegate::TaskEvent;
constexpr int64_t kBlock = 524288;

// ---- What one scenario produced --------------------------------------------------------

struct Observed {
  std::vector<Recorded> uploads;  // requests at the upload server, in arrival order
  std::vector<Recorded> reports;  // requests at the report endpoint
  std::vector<Event> events;
  std::vector<TestDelegate::LogLine> logs;
  std::vector<std::string> postedUrls;     // every request the transport handed on
  std::vector<uint32_t> postedTimeLimits;  // in the same order
  int speedTestsPerTask[3] = {0, 0, 0};    // speed-test scenario only
  size_t stalledDataRequests = 0;          // connection scenario only
};

// Query names in order, "name=value" pairs split.
std::vector<std::pair<std::string, std::string>> queryOf(const Recorded& r) {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t q = r.target.find('?');
  if (q == std::string::npos) return out;
  size_t start = q + 1;
  while (start <= r.target.size()) {
    size_t end = r.target.find('&', start);
    if (end == std::string::npos) end = r.target.size();
    const std::string pair = r.target.substr(start, end - start);
    const size_t eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

std::string queryValue(const Recorded& r, const std::string& name) {
  for (const auto& pair : queryOf(r)) {
    if (pair.first == name) return pair.second;
  }
  return "<none>";
}

std::string queryNames(const Recorded& r) {
  std::string out;
  for (const auto& pair : queryOf(r)) out += (out.empty() ? "" : ",") + pair.first;
  return out;
}

bool isCommand(const Recorded& r, const std::string& cmd) { return queryValue(r, "cmd") == cmd; }
bool isSpeedTest(const Recorded& r) { return queryValue(r, "method") == "uploadspeed"; }

const std::string* part(const Recorded& r, const std::string& name) {
  for (const auto& p : r.parts) {
    if (p.name == name) return &p.content;
  }
  return nullptr;
}

std::string partNames(const Recorded& r) {
  std::string out;
  for (const auto& p : r.parts) out += (out.empty() ? "" : ",") + p.name;
  return out;
}

xpJson partJson(const Recorded& r, const std::string& name) {
  const std::string* content = part(r, name);
  return xpJson::parseLenient(content ? *content : std::string());
}

// Member names of a JSON object in the order the text has them.
std::string memberOrder(const std::string& text) {
  const xpJson doc = xpJson::parseLenient(text);
  std::vector<std::pair<size_t, std::string>> found;
  for (const auto& member : doc.objectItems()) {
    found.emplace_back(text.find("\"" + member.first + "\":"), member.first);
  }
  std::sort(found.begin(), found.end());
  std::string out;
  for (const auto& f : found) out += (out.empty() ? "" : ",") + f.second;
  return out;
}

std::vector<Recorded> commands(const Observed& o, const std::string& cmd) {
  std::vector<Recorded> out;
  for (const Recorded& r : o.uploads) {
    if (isCommand(r, cmd)) out.push_back(r);
  }
  return out;
}

// The data packets sorted by their stretch's offset (channels run concurrently).
std::vector<Recorded> dataByOffset(const Observed& o) {
  std::vector<Recorded> data = commands(o, "247161");
  std::stable_sort(data.begin(), data.end(), [](const Recorded& a, const Recorded& b) {
    return partJson(a, "json")["channel"]["offset"].int64Value() <
           partJson(b, "json")["channel"]["offset"].int64Value();
  });
  return data;
}

std::string dataAt(const Observed& o, int64_t offset,
                   const std::function<std::string(const xpJson&)>& read) {
  for (const Recorded& r : commands(o, "247161")) {
    const xpJson json = partJson(r, "json");
    if (json["channel"]["offset"].int64Value() == offset) return read(json);
  }
  return "<no data packet at " + std::to_string(offset) + ">";
}

std::string firstOf(const std::vector<Recorded>& list,
                    const std::function<std::string(const Recorded&)>& read) {
  return list.empty() ? "<no such request>" : read(list.front());
}

std::string finalOf(const Observed& o) {
  for (const Event& e : o.events) {
    if (e.kind == Event::Finish) return std::to_string(e.code) + " \"" + e.message + "\"";
    if (e.kind == Event::Stop) return "stopped";
  }
  return "<no final>";
}

// The levels (and level names) a fixed log line was written with, by its format.
std::string levelsOf(const Observed& o, const std::string& format, bool prefix = false) {
  std::set<std::string> seen;
  for (const auto& line : o.logs) {
    const bool match =
        prefix ? line.format.compare(0, format.size(), format) == 0 : line.format == format;
    if (match) seen.insert(std::to_string(line.level) + " " + line.levelName);
  }
  std::string out;
  for (const auto& s : seen) out += (out.empty() ? "" : "; ") + s;
  return out.empty() ? "<not logged>" : out;
}

// The statistics record of a finished task in a report body ({"count": n, "data": [...]}), or
// null.
xpJson taskRecordIn(const Recorded& r) {
  const xpJson body = xpJson::parseLenient(r.body);
  for (const xpJson& record : body["data"].arrayItems()) {
    if (record["t_action"].int64Value() == 2) return record;
  }
  return xpJson();
}

// ---- The table ---------------------------------------------------------------------------

enum Scenario {
  kOneChannel,      // 3 blocks on one granted channel; add-channel answered with no channels
  kAddedChannel,    // one granted channel that waits; add-channel grants the channel that ends it
  kRefusedControl,  // every control packet refused
  kRefusedData,     // every data packet refused
  kSmallComplete,   // a file inside the control packet, already complete on the server
  kEmptyFile,       // a file of 0 bytes
  kSpeedTests,      // three tasks, 0 s, 300 s and 601 s after the first
  kConnections,     // four granted channels, every data answer held back
  kUnreachable,     // nothing accepts connections at the upload host
  kEmptyGrant,      // every control answer grants no channel
  kSpeedLimit,      // a server speed limit far below the upload's speed, flow state 0
};

struct Row {
  Scenario scenario;
  const char* what;
  std::string expected;
  std::function<std::string(const Observed&)> observe;
};

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      // Connections, time limits, retries.
      {kConnections, "upload connections per process (data requests in flight at once)", "3",
       [](const Observed& o) { return std::to_string(o.stalledDataRequests); }},
      {kOneChannel, "time limit of every upload request, seconds", "90",
       [](const Observed& o) {
         std::set<std::string> limits;
         for (size_t i = 0; i < o.postedUrls.size(); ++i) {
           if (o.postedUrls[i].find("/lumora?op=all") == std::string::npos)
             limits.insert(std::to_string(o.postedTimeLimits[i]));
         }
         std::string out;
         for (const auto& l : limits) out += (out.empty() ? "" : ",") + l;
         return out;
       }},
      {kOneChannel, "time limit of a statistics report, seconds", "2",
       [](const Observed& o) {
         for (size_t i = 0; i < o.postedUrls.size(); ++i) {
           if (o.postedUrls[i].find("/lumora?op=all") != std::string::npos)
             return std::to_string(o.postedTimeLimits[i]);
         }
         return std::string("<no report posted>");
       }},
      {kRefusedControl, "control packet tries (first + 2 retries)", "3",
       [](const Observed& o) { return std::to_string(commands(o, "247160").size()); }},
      {kRefusedData, "data packet tries at one offset (first + 2 retries)", "3",
       [](const Observed& o) {
         size_t n = 0;
         for (const Recorded& r : commands(o, "247161"))
           n += partJson(r, "json")["channel"]["offset"].int64Value() == 0;
         return std::to_string(n);
       }},

      // Sizes.
      {kOneChannel, "data packet sizes of a 2 x 524288 + 1000 byte file", "524288,524288,1000",
       [](const Observed& o) {
         std::string out;
         for (const Recorded& r : dataByOffset(o)) {
           const std::string* data = part(r, "data");
           out += (out.empty() ? "" : ",") + (data ? std::to_string(data->size()) : "<none>");
         }
         return out;
       }},
      {kOneChannel, "control form of a file of 524288 bytes or more", "jsoncreate",
       [](const Observed& o) { return firstOf(commands(o, "247160"), partNames); }},
      {kSmallComplete, "control form of a file below 524288 bytes", "jsoncreate,data",
       [](const Observed& o) { return firstOf(commands(o, "247160"), partNames); }},
      {kSmallComplete, "bytes of a small file inside the control packet", "1000",
       [](const Observed& o) {
         return firstOf(commands(o, "247160"), [](const Recorded& r) {
           const std::string* data = part(r, "data");
           return data ? std::to_string(data->size()) : std::string("<none>");
         });
       }},
      {kSpeedTests, "speed-test form", "data",
       [](const Observed& o) {
         for (const Recorded& r : o.uploads) {
           if (isSpeedTest(r)) return partNames(r);
         }
         return std::string("<no speed test>");
       }},
      {kSpeedTests, "speed-test body: bytes, all of them '0'", "524288 all 48",
       [](const Observed& o) {
         for (const Recorded& r : o.uploads) {
           if (!isSpeedTest(r)) continue;
           const std::string* data = part(r, "data");
           if (!data) return std::string("<no data>");
           const bool zeros =
               std::all_of(data->begin(), data->end(), [](char c) { return c == '0'; });
           return std::to_string(data->size()) + (zeros ? " all 48" : " mixed");
         }
         return std::string("<no speed test>");
       }},
      {kSpeedTests, "speed tests sent by tasks started at 0 s, 300 s and 601 s", "1,0,1",
       [](const Observed& o) {
         return std::to_string(o.speedTestsPerTask[0]) + "," +
                std::to_string(o.speedTestsPerTask[1]) + "," +
                std::to_string(o.speedTestsPerTask[2]);
       }},

      // Query parameter orders and fixed values.
      {kOneChannel, "control query order", "cmd,uin,appid,filesha,filesize,nettype,qua,reqid,flag",
       [](const Observed& o) { return firstOf(commands(o, "247160"), queryNames); }},
      {kOneChannel, "data query order", "cmd,uin,appid,nettype,qua,reqid,flag",
       [](const Observed& o) { return firstOf(commands(o, "247161"), queryNames); }},
      {kOneChannel, "add-channel query order", "cmd,uin,appid,nettype,qua,reqid,flag",
       [](const Observed& o) { return firstOf(commands(o, "247162"), queryNames); }},
      {kSpeedTests, "speed-test query order", "method,uin,nettype,qua,reqid",
       [](const Observed& o) {
         for (const Recorded& r : o.uploads) {
           if (isSpeedTest(r)) return queryNames(r);
         }
         return std::string("<no speed test>");
       }},
      {kOneChannel, "nettype of control / data / add-channel", "1/1/1",
       [](const Observed& o) {
         return firstOf(commands(o, "247160"),
                        [](const Recorded& r) { return queryValue(r, "nettype"); }) +
                "/" +
                firstOf(commands(o, "247161"),
                        [](const Recorded& r) { return queryValue(r, "nettype"); }) +
                "/" + firstOf(commands(o, "247162"), [](const Recorded& r) {
                  return queryValue(r, "nettype");
                });
       }},
      {kOneChannel, "flag of control / data / add-channel (upload type flag false)", "1/1/0",
       [](const Observed& o) {
         return firstOf(commands(o, "247160"),
                        [](const Recorded& r) { return queryValue(r, "flag"); }) +
                "/" +
                firstOf(commands(o, "247161"),
                        [](const Recorded& r) { return queryValue(r, "flag"); }) +
                "/" + firstOf(commands(o, "247162"), [](const Recorded& r) {
                  return queryValue(r, "flag");
                });
       }},
      {kOneChannel, "upload path (test path off by default)", "/ftnup_v1/lumora",
       [](const Observed& o) {
         return firstOf(o.uploads, [](const Recorded& r) { return r.path; });
       }},
      {kOneChannel, "report target", "/lumora?op=all",
       [](const Observed& o) {
         return firstOf(o.reports, [](const Recorded& r) { return r.target; });
       }},
      {kOneChannel, "upload Content-Type", "multipart/form-data",
       [](const Observed& o) {
         return firstOf(commands(o, "247161"), [](const Recorded& r) {
           auto it = r.headers.find("Content-Type");
           if (it == r.headers.end()) return std::string("<none>");
           return it->second.substr(0, it->second.find(';'));
         });
       }},

      // What each packet sends.
      {kOneChannel, "jsoncreate members", "addchannel,blocks,channelcount,ex,ftntoken,uploadkey",
       [](const Observed& o) {
         return firstOf(commands(o, "247160"),
                        [](const Recorded& r) { return memberOrder(*part(r, "jsoncreate")); });
       }},
      {kOneChannel, "jsoncreate addchannel / channelcount", "1/4",
       [](const Observed& o) {
         return firstOf(commands(o, "247160"), [](const Recorded& r) {
           const xpJson j = partJson(r, "jsoncreate");
           return std::to_string(j["addchannel"].int64Value()) + "/" +
                  std::to_string(j["channelcount"].int64Value());
         });
       }},
      {kOneChannel, "block entry members", "offset,sha,size",
       [](const Observed& o) {
         return firstOf(commands(o, "247160"), [](const Recorded& r) {
           return memberOrder(partJson(r, "jsoncreate")["blocks"][size_t{0}].dump());
         });
       }},
      {kOneChannel, "data form and json members", "json,data: channel,ex,ftntoken,ukeyid",
       [](const Observed& o) {
         return firstOf(commands(o, "247161"), [](const Recorded& r) {
           return partNames(r) + ": " + memberOrder(*part(r, "json"));
         });
       }},
      {kOneChannel, "add-channel form and members", "jsonaddchannel: channelcount,ftntoken,ukeyid",
       [](const Observed& o) {
         return firstOf(commands(o, "247162"), [](const Recorded& r) {
           return partNames(r) + ": " + memberOrder(*part(r, "jsonaddchannel"));
         });
       }},
      {kOneChannel, "add-channel channelcount", "4",
       [](const Observed& o) {
         return firstOf(commands(o, "247162"), [](const Recorded& r) {
           return std::to_string(partJson(r, "jsonaddchannel")["channelcount"].int64Value());
         });
       }},

      // Answer members, each seen through what the library does with it.
      {kOneChannel, "control \"channels\" with \"id\" and \"offset\" (first data packet's channel)",
       "7@0",
       [](const Observed& o) {
         return firstOf(dataByOffset(o), [](const Recorded& r) {
           const xpJson c = partJson(r, "json")["channel"];
           return std::to_string(c["id"].int64Value()) + "@" +
                  std::to_string(c["offset"].int64Value());
         });
       }},
      {kOneChannel, "control \"ukeyid\" (sent by the data and add-channel packets)",
       "pinned-ukeyid/pinned-ukeyid",
       [](const Observed& o) {
         return dataAt(o, 0, [](const xpJson& j) { return j["ukeyid"].stringValue(); }) + "/" +
                firstOf(commands(o, "247162"), [](const Recorded& r) {
                  return partJson(r, "jsonaddchannel")["ukeyid"].stringValue();
                });
       }},
      {kOneChannel, "control \"ex\" (first data packet's ex)", "pinned-ex-control",
       [](const Observed& o) {
         return dataAt(o, 0, [](const xpJson& j) { return j["ex"].stringValue(); });
       }},
      {kOneChannel, "data \"channel\" with \"id\" and \"offset\", and \"ex\" (the next packet)",
       "7@524288 pinned-ex-data",
       [](const Observed& o) {
         return dataAt(o, kBlock, [](const xpJson& j) {
           return std::to_string(j["channel"]["id"].int64Value()) + "@" +
                  std::to_string(j["channel"]["offset"].int64Value()) + " " + j["ex"].stringValue();
         });
       }},
      {kOneChannel, "data \"uploadstate\" 2 ends the upload", "0 \"\"", finalOf},
      {kOneChannel, "control and data \"flowstate\" (in the progress figures)", "1",
       [](const Observed& o) {
         std::set<int> states;
         for (const Event& e : o.events) {
           if (e.kind == Event::Progress) states.insert(e.flowState);
         }
         std::string out;
         for (int s : states) out += (out.empty() ? "" : ",") + std::to_string(s);
         return out.empty() ? std::string("<no progress>") : out;
       }},
      {kAddedChannel, "add-channel \"channels\", \"ukeyid\", \"ex\" (the granted channel's packet)",
       "2@0 pinned-ukeyid-b pinned-ex-add",
       [](const Observed& o) {
         return dataAt(o, 0, [](const xpJson& j) {
           return std::to_string(j["channel"]["id"].int64Value()) + "@" +
                  std::to_string(j["channel"]["offset"].int64Value()) + " " +
                  j["ukeyid"].stringValue() + " " + j["ex"].stringValue();
         });
       }},
      {kOneChannel, "control \"uploadeddatalen\" (the task record's t_extend2)", "1000",
       [](const Observed& o) {
         for (const Recorded& r : o.reports) {
           const xpJson record = taskRecordIn(r);
           if (!record.isNull()) return record["t_extend2"].stringValue();
         }
         return std::string("<no task record>");
       }},
      {kSpeedLimit, "control \"speedlimit\" 100000: the fastest speed shown, in % of it",
       "96 to 103",
       [](const Observed& o) {
         int64_t fastest = 0;
         for (const Event& e : o.events) {
           if (e.kind == Event::Progress) fastest = std::max(fastest, e.speed);
         }
         const int64_t percent = fastest * 100 / 100000;
         return percent >= 96 && percent <= 103 ? std::string("96 to 103")
                                                : std::to_string(fastest) + " bytes/s";
       }},
      {kAddedChannel, "add-channel \"finalchannelcount\" (the task record's t_conn_num)", "5",
       [](const Observed& o) {
         for (const Recorded& r : o.reports) {
           const xpJson record = taskRecordIn(r);
           if (!record.isNull()) return std::to_string(record["t_conn_num"].int64Value());
         }
         return std::string("<no task record>");
       }},
      {kAddedChannel, "data \"uploadstate\" 3 waits, and the upload still ends", "0 \"\"", finalOf},
      {kRefusedControl, "control \"retcode\": code, with an empty message", "5 \"\"", finalOf},
      {kEmptyGrant, "a control answer without channels: code and its text by default",
       "10007 \"通道数据异常\"", finalOf},
      {kEmptyGrant, "empty channel list line of the control answer", "1 RSSDKOG_ERROR",
       [](const Observed& o) { return levelsOf(o, "Channel info is empty,", true); }},
      {kRefusedControl, "control \"retmsg\" (logged)", "retmsg=pinned-retmsg",
       [](const Observed& o) {
         for (const auto& line : o.logs) {
           if (line.format == "retmsg=%s") return line.text;
         }
         return std::string("<not logged>");
       }},
      {kRefusedData, "data \"retcode\": code and its text in the default language",
       "200404 \"无法连接服务器\"", finalOf},
      {kSmallComplete, "control \"uploadstate\" 2 ends the upload without data packets", "0 \"\" 0",
       [](const Observed& o) {
         return finalOf(o) + " " + std::to_string(commands(o, "247161").size());
       }},
      // Every text of both message tables and of the bracketed set is pinned row by row in
      // foundation_common_test.cpp (ErrorMessages); here, the texts a host gets by default.
      {kUnreachable, "a refused connection: code and its text in the default language",
       "100007 \"无法连接到服务器\"", finalOf},
      {kEmptyFile, "an unusable file's fixed message", "10006 \"打开文件失败，请检查本地文件\"",
       finalOf},

      // Log levels of the fixed lines.
      {kRefusedControl, "level names", "1 RSSDKOG_ERROR; 2 RSSDKOG_INFO; 3 RSSDKOG_DEV",
       [](const Observed& o) {
         std::set<std::string> seen;
         for (const auto& line : o.logs)
           seen.insert(std::to_string(line.level) + " " + line.levelName);
         std::string out;
         for (const auto& s : seen) out += (out.empty() ? "" : "; ") + s;
         return out;
       }},
      {kOneChannel, "createUploadTask line", "2 RSSDKOG_INFO",
       [](const Observed& o) {
         return levelsOf(o, "createUploadTask uin=%lld url=%s checkKey=%s ftnType=%d taskID=%s");
       }},
      {kOneChannel, "upload enqueue line", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "upload file %s enqueue"); }},
      {kOneChannel, "deleteUploadTask line", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "deleteUploadTask taskID=%s"); }},
      {kOneChannel, "sequence line", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "sequence=%d lastSHA=%s fileSize=%lld"); }},
      {kOneChannel, "last block size line", "3 RSSDKOG_DEV",
       [](const Observed& o) { return levelsOf(o, "size=%lld lastSize=%lld sha.size()=%d"); }},
      {kOneChannel, "serverIP line", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "serverIP transto int=%s"); }},
      {kOneChannel, "control pack line", "2 RSSDKOG_INFO",
       [](const Observed& o) {
         return levelsOf(o, "control pack: uin=%lld, ftnType=%d reqID=%d sha=%s size=%lld");
       }},
      {kOneChannel, "data pack line", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "data pack: uin=%lld, offset=%lld reqID=%d"); }},
      {kOneChannel, "data pack result line", "2 RSSDKOG_INFO",
       [](const Observed& o) {
         return levelsOf(o, "data pack result: uin=%lld, ukeyid=%s serverIP=%s reqid=%d, rsp=%s");
       }},
      {kOneChannel, "addchnl pack line", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "addchnl pack: uin=%lld, reqID=%d"); }},
      {kOneChannel, "file offset line", "3 RSSDKOG_DEV",
       [](const Observed& o) { return levelsOf(o, "file offset=%lld"); }},
      {kOneChannel, "channel check line of a valid channel", "3 RSSDKOG_DEV",
       [](const Observed& o) { return levelsOf(o, "channelID =%lld sequence=%u"); }},
      {kOneChannel, "channel read line", "3 RSSDKOG_DEV",
       [](const Observed& o) { return levelsOf(o, "IChannelID=%u offset=%lld"); }},
      {kOneChannel, "transport lines: INFO, format %s, text func:...", "2 RSSDKOG_INFO func:",
       [](const Observed& o) {
         for (const auto& line : o.logs) {
           if (line.format == "%s" && line.text.compare(0, 5, "func:") == 0)
             return std::to_string(line.level) + " " + line.levelName + " func:";
         }
         return std::string("<no transport line>");
       }},
      {kAddedChannel, "waitOtherFinish line", "3 RSSDKOG_DEV",
       [](const Observed& o) { return levelsOf(o, "waitOtherFinish == iUploadStatus"); }},
      {kRefusedControl, "retmsg line", "1 RSSDKOG_ERROR",
       [](const Observed& o) { return levelsOf(o, "retmsg=%s"); }},
      {kEmptyFile, "unusable file line", "1 RSSDKOG_ERROR",
       [](const Observed& o) { return levelsOf(o, "check filesize failed!"); }},
      {kEmptyFile, "size check line at construction", "2 RSSDKOG_INFO",
       [](const Observed& o) { return levelsOf(o, "illegal fileSize!"); }},
      {kEmptyFile, "task not found line (a second start after the end)", "1 RSSDKOG_ERROR",
       [](const Observed& o) { return levelsOf(o, "exception! task not found,taskID=%s"); }},
  };
  return rows;
}

// ---- The scenarios --------------------------------------------------------------------------

class PinnedValues : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    upload_ = xpTestHttpServer::https();
    ASSERT_TRUE(upload_);
    report_ = std::make_unique<xpTestHttpServer>();
    xpRESTfulSDKPrv* core = xpRESTfulSDKPrv::sharedInstance();
    core->setUploadHost("127.0.0.1:" + std::to_string(upload_->port()));
    core->setReportHost("127.0.0.1:" + std::to_string(report_->port()));
    core->setCAFile(xpTestTlsFiles::shared().caFile);
    auto posted = posted_;
    mcpw::Request::observePostsForTesting([posted](const mcpw::Request& request) {
      std::lock_guard<std::mutex> lock(posted->lock);
      posted->urls.push_back(request.effectiveUrl());
      posted->limits.push_back(request.timeLimitSeconds());
    });
  }
  void TearDown() override {
    upload_->release();
    mcpw::Request::observePostsForTesting({});
    xpRESTfulSDKPrv::sharedInstance()->setUploadRateLimit(0);
    CoreFixture::TearDown();
    upload_.reset();
    report_.reset();
  }

  std::string writeFile(const std::string& name, int64_t size) {
    const std::string path = dir_.filePath(name);
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
    return path;
  }

  // Control answers and data answers (by offset) of the scripted server; add-channel and
  // speed-test answers too. An empty text answers {"retcode": 0}.
  struct Script {
    std::string control;
    std::string addChannel;
    std::function<std::string(int64_t offset)> data;
  };
  void serve(Script script) {
    upload_->setHandler([script](const Recorded& r, httplib::Response& response) {
      std::string body;
      if (isCommand(r, "247160")) {
        body = script.control;
      } else if (isCommand(r, "247162")) {
        body = script.addChannel;
      } else if (isCommand(r, "247161") && script.data) {
        body = script.data(partJson(r, "json")["channel"]["offset"].int64Value());
      }
      response.set_content(body.empty() ? R"({"retcode": 0})" : body, "application/json");
    });
  }

  // Creates, starts and waits for the task's final callback.
  void runTask(const std::string& path, int64_t size) {
    const std::string taskID = createTask(path, fakeShaList(size));
    xpRESTfulSDKPrv::sharedInstance()->startTask(taskID);
    EXPECT_TRUE(delegate_->waitForFinal(taskID, kWait)) << "no final callback";
    // The core removes (and logs removing) the task after its final callback.
    EXPECT_TRUE(waitForEmptyRegistry()) << "the finished task stayed registered";
    lastTaskID_ = taskID;
  }

  // The statistics record of a finished task is sent after its final callback.
  void waitForTaskRecord() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Recorded& r : report_->requests()) {
        if (!taskRecordIn(r).isNull()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Observed collect() {
    Observed o;
    o.uploads = upload_->requests();
    o.reports = report_->requests();
    o.events = delegate_->events();
    o.logs = delegate_->logs();
    std::lock_guard<std::mutex> lock(posted_->lock);
    o.postedUrls = posted_->urls;
    o.postedTimeLimits = posted_->limits;
    return o;
  }

  void checkRows(Scenario scenario, const Observed& o) {
    int checked = 0;
    for (const Row& row : table()) {
      if (row.scenario != scenario) continue;
      SCOPED_TRACE(row.what);
      EXPECT_EQ(row.expected, row.observe(o));
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }

  struct Posted {
    std::mutex lock;
    std::vector<std::string> urls;
    std::vector<uint32_t> limits;
  };
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
  std::unique_ptr<xpTestHttpServer> upload_;
  std::unique_ptr<xpTestHttpServer> report_;
  std::string lastTaskID_;
};

TEST_F(PinnedValues, OneChannel) {
  const int64_t size = 2 * kBlock + 1000;
  serve({R"({"retcode": 0, "ukeyid": "pinned-ukeyid", "ex": "pinned-ex-control", "uploadstate": 1,
             "flowstate": 1, "uploadeddatalen": 1000, "speedlimit": 0, "channels": [{"id": 7, "offset": 0}]})",
         R"({"retcode": 0, "ukeyid": "pinned-ukeyid", "finalchannelcount": 1, "channels": []})",
         [](int64_t offset) {
           // Slow enough answers that the host hears progress while data flow.
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           if (offset == 0)
             return std::string(
                 R"({"retcode": 0, "uploadstate": 1, "flowstate": 1, "ex": "pinned-ex-data",
                                    "channel": {"id": 7, "offset": 524288}})");
           if (offset == kBlock)
             return std::string(
                 R"({"retcode": 0, "uploadstate": 1, "flowstate": 1, "ex": "pinned-ex-data2",
                                    "channel": {"id": 7, "offset": 1048576}})");
           return std::string(R"({"retcode": 0, "uploadstate": 2})");
         }});
  // Held to 1 MiB/s, the first packet takes long enough for progress reports that carry the
  // control answer's flow state; the later ones carry the data answers'.
  xpRESTfulSDKPrv::sharedInstance()->setUploadRateLimit(1 << 20);
  runTask(writeFile("three-blocks.bin", size), size);
  xpRESTfulSDKPrv::sharedInstance()->setUploadRateLimit(0);
  waitForTaskRecord();
  checkRows(kOneChannel, collect());
}

TEST_F(PinnedValues, SpeedLimit) {
  const int64_t size = 3 * kBlock;
  serve(
      {R"({"retcode": 0, "ukeyid": "U", "uploadstate": 1, "flowstate": 0, "speedlimit": 100000,
             "channels": [{"id": 1, "offset": 0}]})",
       R"({"retcode": 0, "channels": []})", [size](int64_t offset) {
         if (offset + kBlock >= size) return std::string(R"({"retcode": 0, "uploadstate": 2})");
         return R"({"retcode": 0, "uploadstate": 1, "flowstate": 0, "channel": {"id": 1, "offset": )" +
                std::to_string(offset + kBlock) + "}}";
       }});
  // At 1 MiB/s the upload runs ten times faster than the server's limit.
  xpRESTfulSDKPrv::sharedInstance()->setUploadRateLimit(1 << 20);
  runTask(writeFile("speed-limit.bin", size), size);
  xpRESTfulSDKPrv::sharedInstance()->setUploadRateLimit(0);
  checkRows(kSpeedLimit, collect());
}

TEST_F(PinnedValues, AddedChannel) {
  const int64_t size = 2 * kBlock;
  serve(
      {R"({"retcode": 0, "ukeyid": "pinned-ukeyid-b", "uploadstate": 1, "channels": [{"id": 1, "offset": 524288}]})",
       R"({"retcode": 0, "ukeyid": "pinned-ukeyid-b", "finalchannelcount": 5, "ex": "pinned-ex-add",
             "flowstate": 0, "speedlimit": 0, "channels": [{"id": 2, "offset": 0}]})",
       [](int64_t offset) {
         return std::string(offset == 0 ? R"({"retcode": 0, "uploadstate": 2})"
                                        : R"({"retcode": 0, "uploadstate": 3})");
       }});
  runTask(writeFile("two-blocks.bin", size), size);
  waitForTaskRecord();
  checkRows(kAddedChannel, collect());
}

TEST_F(PinnedValues, RefusedControl) {
  serve({R"({"retcode": 5, "retmsg": "pinned-retmsg"})", "", {}});
  runTask(writeFile("refused.bin", kBlock), kBlock);
  checkRows(kRefusedControl, collect());
}

TEST_F(PinnedValues, EmptyGrant) {
  serve({R"({"retcode": 0, "ukeyid": "U", "uploadstate": 1, "channels": []})", "", {}});
  runTask(writeFile("no-channels.bin", kBlock), kBlock);
  checkRows(kEmptyGrant, collect());
}

TEST_F(PinnedValues, RefusedData) {
  serve(
      {R"({"retcode": 0, "ukeyid": "U", "uploadstate": 1, "channels": [{"id": 1, "offset": 0}, {"id": 2, "offset": 524288}]})",
       "", [](int64_t offset) {
         return std::string(offset == 0 ? R"({"retcode": 200404})"
                                        : R"({"retcode": 0, "uploadstate": 3})");
       }});
  runTask(writeFile("refused-data.bin", 2 * kBlock), 2 * kBlock);
  checkRows(kRefusedData, collect());
}

TEST_F(PinnedValues, SmallComplete) {
  serve({R"({"retcode": 0, "uploadstate": 2})", "", {}});
  runTask(writeFile("small.bin", 1000), 1000);
  checkRows(kSmallComplete, collect());
}

TEST_F(PinnedValues, EmptyFile) {
  runTask(writeFile("empty.bin", 0), 0);
  ASSERT_TRUE(waitForEmptyRegistry());  // the final callback comes just before the removal
  xpRESTfulSDKPrv::sharedInstance()->startTask(lastTaskID_);  // gone: "task not found"
  ASSERT_TRUE(drainTaskQueue());
  checkRows(kEmptyFile, collect());
}

TEST_F(PinnedValues, SpeedTests) {
  // The control answer, which ends each task, waits (bounded) for the task's speed test to
  // have arrived in full, so that ending the task cannot cut a test that was sent.
  auto firstOfTask = std::make_shared<std::atomic<size_t>>(0);
  xpTestHttpServer* server = upload_.get();
  upload_->setHandler([server, firstOfTask](const Recorded& r, httplib::Response& response) {
    if (isCommand(r, "247160")) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      while (std::chrono::steady_clock::now() < until) {
        const std::vector<Recorded> all = server->requests();
        if (all.size() > firstOfTask->load() &&
            std::any_of(all.begin() + static_cast<long>(firstOfTask->load()), all.end(),
                        isSpeedTest)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    response.set_content(
        isCommand(r, "247160") ? R"({"retcode": 0, "uploadstate": 2})" : R"({"retcode": 0})",
        "application/json");
  });
  // The tasks' own speed record, on a clock the test sets: its first check is due; then
  // 300 s (not yet due) and 601 s (due again) after the first task's check.
  const auto clock = std::make_shared<xpFakeClock>();
  const int64_t base = clock->nowMs();
  const auto speed = std::make_shared<xpMeasuredSpeed>(clock);
  const std::string key = "speed-test-upload-key";
  TestDelegate::forbidInLogs(key);
  Observed o;
  const int64_t starts[3] = {0, 300, 601};
  for (int i = 0; i < 3; ++i) {
    clock->setMs(base + starts[i] * 1000);
    const size_t before = upload_->requests().size();
    firstOfTask->store(before);
    const std::string path = writeFile("speed-" + std::to_string(i) + ".bin", 1000);
    const std::string taskID = "speed-test-" + std::to_string(i);
    auto task = makeTaskOnCoreViews(4242, key, path, fakeShaList(1000), taskID, nullptr, speed);
    task->startUpload();
    EXPECT_TRUE(delegate_->waitForFinal(taskID, kWait)) << "no final callback";
    const std::vector<Recorded> all = upload_->requests();
    o.speedTestsPerTask[i] = static_cast<int>(
        std::count_if(all.begin() + static_cast<long>(before), all.end(), isSpeedTest));
  }
  const Observed seen = collect();
  o.uploads = seen.uploads;
  checkRows(kSpeedTests, o);
}

TEST_F(PinnedValues, Connections) {
  // Shared with the handler, which may still run after the test body (until TearDown).
  auto stalling = std::make_shared<std::atomic<bool>>(true);
  xpTestHttpServer* server = upload_.get();
  upload_->setHandler([server, stalling](const Recorded& r, httplib::Response& response) {
    std::string body = R"({"retcode": 0})";
    if (isCommand(r, "247160")) {
      body = R"({"retcode": 0, "ukeyid": "U", "uploadstate": 1, "channels": [{"id": 1, "offset": 0},
                {"id": 2, "offset": 524288}, {"id": 3, "offset": 1048576}, {"id": 4, "offset": 1572864}]})";
    } else if (isCommand(r, "247161")) {
      if (stalling->load()) server->stallUntilReleased(kWait);
      body = R"({"retcode": 0, "uploadstate": 2})";
    }
    response.set_content(body, "application/json");
  });
  const int64_t size = 5 * kBlock;
  const std::string taskID = createTask(writeFile("four-channels.bin", size), fakeShaList(size));
  xpRESTfulSDKPrv::sharedInstance()->startTask(taskID);
  // Each data request is recorded as its handler starts, and the handlers hold their answers:
  // three reach the server, a fourth would need a fourth connection. The watch begins once
  // three are there and the fourth packet has been handed to the transport.
  auto dataBegun = [this] {
    size_t n = 0;
    for (const Recorded& r : upload_->requests()) n += isCommand(r, "247161");
    return n;
  };
  EXPECT_TRUE(pollUntil([&] { return dataBegun() >= 3; }, kWait));
  const std::string dataPack = "data pack: uin=%lld, offset=%lld reqID=%d";
  EXPECT_TRUE(delegate_->waitUntil([&] { return delegate_->countLogFormat(dataPack) >= 4; }, kWait));
  // No event tells that a request did not start: the absence of a fourth is watched for a
  // second, far longer than a free connection takes to carry a request to this server.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t begun = dataBegun();
  Observed o;
  o.stalledDataRequests = begun;
  stalling->store(false);
  upload_->release();
  EXPECT_TRUE(delegate_->waitForFinal(taskID, kWait));
  checkRows(kConnections, o);
}

TEST_F(PinnedValues, Unreachable) {
  xpSilentPort port;
  ASSERT_NE(port.port(), 0);
  const std::string closed = port.host();
  port.close();  // connections to it are refused from now on
  xpRESTfulSDKPrv::sharedInstance()->setUploadHost(closed);
  runTask(writeFile("unreachable.bin", 1000), 1000);
  checkRows(kUnreachable, collect());
}

}  // namespace
