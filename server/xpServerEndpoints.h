// xpServerEndpoints: the reference server's routes. Each handler reads its body within the
// bound of its kind, counts the request in the fault plan, hands an upload command to the
// protocol, records what was answered in the journal and writes the answer (or the fault).
//
// Thread safety: the handlers run on httplib's handler threads, many at once; they share
// only the protocol, fault plan and journal, which lock for themselves. Everything given to
// the constructor must outlive the object.
#pragma once

#include <httplib.h>

#include <string>

#include "server/xpFaultPlan.h"
#include "server/xpReferenceServer.h"
#include "server/xpRequestJournal.h"
#include "server/xpServerAnswer.h"
#include "server/xpUploadProtocol.h"

class xpServerEndpoints {
 public:
  // Where the pre-routing handler of xpServerHttp keeps a request's own Content-Type.
  static constexpr const char* kMultipartHeader = "X-Xp-Multipart-Type";

  xpServerEndpoints(const xpReferenceServer::Options& options, xpUploadProtocol& protocol,
                    xpFaultPlan& faults, xpRequestJournal& journal, std::string reportsFile);

  // POST kPathV1 / kPathTest; `path` is the route's own text.
  void handleUpload(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader, const char* path);
  void handleSink(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader);
  void handleReport(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);

 private:
  void send(httplib::Response& res, const xpServerAnswer& a) const;
  void logLine(const char* what, const std::string& path, int retcode) const;

  const xpReferenceServer::Options& options_;
  xpUploadProtocol& protocol_;
  xpFaultPlan& faults_;
  xpRequestJournal& journal_;
  const std::string reportsFile_;
};
