/*
 * Builds the answers that handlers pass on; a refusal keeps HTTP status 200, and an injected fault
 * keeps retcode 0 and an empty body.
 */
#include "server/xpServerAnswer.h"

#include <utility>

xpServerAnswer xpServerAnswer::refusal(int retcode, const std::string& message) {
  xpServerAnswer a;
  a.retcode = retcode;
  a.body = xpJson(xpJson::object{{"retcode", retcode}, {"retmsg", message}}).dump();
  return a;
}

xpServerAnswer xpServerAnswer::ok(xpJson::object members) {
  // Overwrites a retcode or retmsg already present in members.
  members["retcode"] = 0;
  members["retmsg"] = "";
  xpServerAnswer a;
  a.body = xpJson(std::move(members)).dump();
  return a;
}

xpServerAnswer xpServerAnswer::injected(xpReferenceServer::FaultAction action) {
  xpServerAnswer a;
  a.faulted = true;
  a.fault = action;
  return a;
}
