/*
 * Fills one per-thread struct from the finishing task's notes, or from just an ID and a code when
 * there are none to match. Both entry points go through fill, which reuses that struct, so a later
 * call on the same thread changes what an earlier pointer shows.
 */
#include "xpImpl/capi/xpCTaskDetails.h"

#include "xpImpl/xpFinishingTask.h"
#include "xpImpl/xpRESTfulSDKPrv.h"

namespace {

thread_local xpupload_task_details tDetails;

const xpupload_task_details* fill(const char* taskID, int32_t code, const xpTaskDetails* notes) {
  static const char kNothing[] = "";
  xpupload_task_details& d = tDetails;
  // Cleared first, so nothing from the thread's previous task remains.
  d = xpupload_task_details();
  d.struct_size = sizeof d;
  d.task_id = taskID;
  d.code = code;
  d.cause = xpupload_strerror(code, xpRESTfulSDKPrv::sharedInstance()->isEngLang() ? 1 : 0);
  d.tls_check = notes != nullptr ? static_cast<int32_t>(notes->tlsCheck) : XPUPLOAD_TLS_NONE;
  d.transport_error = notes != nullptr ? notes->transportError.c_str() : kNothing;
  d.server_message = notes != nullptr ? notes->serverMessage.c_str() : kNothing;
  d.os_error = notes != nullptr ? notes->osError : 0;
  return &d;
}

}  // namespace

const xpupload_task_details* xpCTaskDetails::current() {
  const xpFinishingTask* finishing = xpFinishingTask::current();
  if (finishing == nullptr) return nullptr;
  return fill(finishing->taskID.c_str(), finishing->code, &finishing->details);
}

const xpupload_task_details* xpCTaskDetails::of(const std::string& taskID, int32_t code) {
  const xpFinishingTask* finishing = xpFinishingTask::current();
  // ID and code must both match, or one end would carry the notes of another.
  if (finishing != nullptr && finishing->taskID == taskID && finishing->code == code) {
    return fill(finishing->taskID.c_str(), code, &finishing->details);
  }
  return fill(taskID.c_str(), code, nullptr);
}
