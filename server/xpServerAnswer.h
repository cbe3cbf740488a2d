// xpServerAnswer: the reference server's decision for one request, made before a byte of it
// is written: a JSON body with its "retcode", or an injected fault that the endpoint turns
// into a bare 500, a non-JSON page, a dropped connection or a stall. A plain value.
#pragma once

#include <string>

#include "common/xpJson.h"
#include "server/xpReferenceServer.h"

struct xpServerAnswer {
  int status = 200;
  std::string body;
  int retcode = 0;
  xpReferenceServer::FaultAction fault = xpReferenceServer::FaultAction::Refuse;
  bool faulted = false;     // NotJson, Http500, CloseConnection or Stall
  bool closeAfter = false;  // write the answer, then drop the connection

  // {"retcode": retcode, "retmsg": message}.
  static xpServerAnswer refusal(int retcode, const std::string& message);
  // The members plus "retcode" 0 and an empty "retmsg".
  static xpServerAnswer ok(xpJson::object members);
  // An answer that is one of the faults other than Refuse.
  static xpServerAnswer injected(xpReferenceServer::FaultAction action);
};
