/*
 * Answers the reference server's POST requests: upload commands, a sink that discards its body,
 * and reports. Each handler reads the body, settles on one answer (a refusal, an injected fault or
 * a result) and passes it to send, which alone fills in the httplib response. The journal is told
 * of the request before send runs, so a client that has its answer can already find the traces
 * there. Uploads and sink requests are matched against the fault plan before their body is read,
 * reports only afterwards.
 */
#include "server/xpServerEndpoints.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "server/xpMultipartForm.h"
#include "server/xpServerText.h"

namespace {

using Command = xpReferenceServer::Command;
using FaultAction = xpReferenceServer::FaultAction;
using Answer = xpServerAnswer;
using Server = xpReferenceServer;

Answer refusal(int retcode, const std::string& msg) { return Answer::refusal(retcode, msg); }

}  // namespace

xpServerEndpoints::xpServerEndpoints(const xpReferenceServer::Options& options,
                                     xpUploadProtocol& protocol, xpFaultPlan& faults,
                                     xpRequestJournal& journal, std::string reportsFile)
    : options_(options),
      protocol_(protocol),
      faults_(faults),
      journal_(journal),
      reportsFile_(std::move(reportsFile)) {}

void xpServerEndpoints::logLine(const char* what, const std::string& path, int retcode) const {
  if (options_.verbose)
    std::fprintf(stderr, "xpupload-server: %s %s retcode=%d\n", what, path.c_str(), retcode);
}

// A Refuse fault arrives with faulted false, so it leaves through the ordinary JSON path at the
// end; the special paths must be tested before it.
void xpServerEndpoints::send(httplib::Response& res, const Answer& a) const {
  if (a.faulted && a.fault == FaultAction::Http500) {
    res.status = 500;
    res.body.clear();
    return;
  }
  if (a.faulted && a.fault == FaultAction::NotJson) {
    res.status = 200;
    res.set_content("<html><body>upstream busy</body></html>", "text/html");
    return;
  }
  res.status = a.status;
  if (a.faulted || a.closeAfter) {
    // A content provider that fails makes the server drop the connection: after writing
    // the answer (closeAfter), or after the status line and headers only (the close fault).
    auto body = std::make_shared<std::string>(a.faulted ? std::string(64, ' ') : a.body);
    // The provider runs after this function has returned, so it shares ownership of the text. The
    // 64 spaces of a fault are never written; they only give the headers a non-zero length to
    // announce.
    const bool writeIt = !a.faulted;
    res.set_content_provider(body->size(), "application/json",
                             [body, writeIt](size_t off, size_t len, httplib::DataSink& sink) {
                               if (writeIt) sink.write(body->data() + off, len);
                               return false;
                             });
    return;
  }
  res.set_content(a.body, "application/json");
}

void xpServerEndpoints::handleUpload(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader, const char* path) {
  // Any stays for a cmd that is not recognised; method=uploadspeed counts only when cmd is empty.
  Command kind = Command::Any;
  const std::string cmd = req.get_param_value("cmd");
  if (cmd == "247160")
    kind = Command::Control;
  else if (cmd == "247161")
    kind = Command::Data;
  else if (cmd == "247162")
    kind = Command::AddChannel;
  else if (cmd.empty() && req.get_param_value("method") == "uploadspeed")
    kind = Command::SpeedTest;

  // The match is made here but used only once the body was read within its bound, so an oversized
  // or broken upload still counts in the plan and gets its own refusal instead of the fault.
  const xpFaultPlan::Match fault = faults_.countAndMatch(kind);
  journal_.began(kind);
  // The destructor pairs began with ended on every way out of the handler, so the in-flight count
  // cannot drift.
  struct Ended {
    xpRequestJournal& journal;
    Command kind;
    ~Ended() { journal.ended(kind); }
  } ended{journal_, kind};

  // Read the whole body before anything is decided; only packets with fields keep it.
  const bool keep = kind != Command::SpeedTest && kind != Command::Any;
  const size_t bound =
      kind == Command::Control ? options_.maxControlBodyBytes : options_.maxBodyBytes;
  std::string body;
  if (keep) {
    int64_t announced = 0;
    // The announced length is only a hint: with a bound of 64 MiB, a claim of 5 GiB reserves 64
    // MiB. A chunked body announces nothing and grows as it arrives.
    if (xpParseInt64(req.get_header_value("Content-Length"), announced) && announced > 0)
      body.reserve(static_cast<size_t>(std::min<int64_t>(announced, static_cast<int64_t>(bound))));
  }
  const std::string multipartType = req.get_header_value(kMultipartHeader);
  xpUploadProtocol::EarlyBlock early;
  int64_t queryUin = 0;
  early.gaveUp = kind != Command::Data || !xpParseInt64(req.get_param_value("uin"), queryUin);
  // Each kind has its own bound, and httplib checks only Content-Length against the largest.
  // Past the bound the rest is read and dropped, up to a few MiB more, so that the client
  // (still sending) reads the refusal instead of a reset connection.
  bool tooLarge = false;
  // Counts dropped bytes too, which body.size() would miss. With a bound of 1 MiB, exactly 1 MiB
  // is accepted, the excess is discarded up to 9 MiB in total, and beyond that the callback
  // returns false to end the read.
  size_t received = 0;
  const bool readOk = reader([&](const char* data, size_t len) {
    received += len;
    tooLarge = tooLarge || received > bound;
    if (tooLarge) return received <= bound + (8u << 20);
    if (keep) body.append(data, len);
    protocol_.advanceEarly(early, body, multipartType, queryUin);
    return true;
  });
  xpMultipartForm form;
  // The form points into body, so body must not change from here on.
  const bool formOk = keep && form.parse(multipartType, body);

  Answer answer;
  int64_t offset = -1;
  // The order matters: read failures come first because body is then incomplete, and the fault
  // precedes the command and form checks so that it also hits malformed requests. Status 413
  // without tooLarge means httplib refused the Content-Length itself.
  if (tooLarge || (!readOk && res.status == 413)) {
    answer = refusal(Server::kRetTooLarge, "body too large");
    answer.status = 413;
    answer.closeAfter = true;  // the rest of the body is still unread
  } else if (!readOk) {
    answer = refusal(Server::kRetMalformed, "unreadable body");
    answer.closeAfter = true;
  } else if (fault.hit) {
    answer = faults_.answerFor(fault.rule, fault.stallLimit);
  } else if (kind == Command::Any) {
    answer = refusal(Server::kRetUnknownCommand, "unknown command");
  } else if (keep && !formOk) {
    answer = refusal(Server::kRetMalformed, "malformed multipart form");
  } else if (kind == Command::SpeedTest) {
    answer = Answer::ok({});
  } else if (kind == Command::Control) {
    answer = protocol_.control(req, form, path);
  } else if (kind == Command::AddChannel) {
    answer = protocol_.addChannel(req, form);
  } else {
    answer = protocol_.data(req, form, offset, body, early);
  }
  // The command has already taken effect, so a delay holds back only the answer, and the request
  // still counts as in flight meanwhile.
  if (fault.delayMs > 0) faults_.waitFor(std::chrono::milliseconds(fault.delayMs));
  journal_.record(kind, path, offset, answer.retcode, req.get_param_value("reqid"));
  logLine(cmd.empty() ? "speedtest" : cmd.c_str(), path, answer.retcode);
  send(res, answer);
}

void xpServerEndpoints::handleSink(const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
  const xpFaultPlan::Match fault = faults_.countAndMatch(Command::Sink);
  const bool readOk = reader([](const char*, size_t) { return true; });
  const Answer a = !readOk     ? refusal(Server::kRetMalformed, "unreadable body")
                   : fault.hit ? faults_.answerFor(fault.rule, fault.stallLimit)
                               : Answer::ok({});
  journal_.record(Command::Sink, Server::kSinkPath, -1, a.retcode);
  send(res, a);
}

void xpServerEndpoints::handleReport(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
  // Read here rather than by httplib, which would not bound a chunked body.
  std::string body;
  const bool readOk = reader([&](const char* data, size_t len) {
    body.append(data, len);
    // The size is checked after appending, so body can pass the bound by one piece before the read
    // stops.
    return body.size() <= options_.maxBodyBytes;
  });
  // Returns before countAndMatch, so a report that could not be read uses up no fault.
  if (!readOk) {
    journal_.record(Command::Report, Server::kReportPath, -1, Server::kRetTooLarge);
    Answer a = refusal(Server::kRetTooLarge, "report body too large or cut short");
    a.closeAfter = true;
    send(res, a);
    return;
  }
  const xpFaultPlan::Match fault = faults_.countAndMatch(Command::Report);
  if (fault.hit) {
    const Answer a = faults_.answerFor(fault.rule, fault.stallLimit);  // the report is not kept
    journal_.record(Command::Report, Server::kReportPath, -1, a.retcode);
    send(res, a);
    return;
  }
  if (req.get_param_value("op") != "all") {
    journal_.record(Command::Report, Server::kReportPath, -1, Server::kRetUnknownCommand);
    send(res, refusal(Server::kRetUnknownCommand, "unknown op"));
    return;
  }
  journal_.addReport(body, reportsFile_);
  send(res, Answer::ok({}));
}
