// The C interface's entry points (include/xpupload.h): each converts its arguments, calls the
// exported class as a C++ host would, and turns the class's failures (an exception, an empty
// result, a missing delegate) into a status code. Nothing thrown leaves these functions.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/xpLog.h"
#include "xpImpl/capi/xpCBlockStates.h"
#include "xpImpl/capi/xpCCallbacks.h"
#include "xpImpl/capi/xpCDelegate.h"
#include "xpImpl/capi/xpCFile.h"
#include "xpImpl/capi/xpCStruct.h"
#include "xpImpl/capi/xpCTaskDetails.h"
#include "xpImpl/xpMultiCurlWrapper.h"
#include "xpImpl/xpReportData.h"
#include "xpImpl/xpRESTfulSDKPrv.h"
#include "xpRESTfulSDK.h"
#include "xpUploadVersion.h"
#include "xpupload.h"

namespace {

xpRESTfulSDK* sdk() { return xpRESTfulSDK::sharedInstance(); }

// NULL means the empty string.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Set by xpupload_fini, cleared by the next xpupload_init: in between, the work calls answer
// XPUPLOAD_E_NOT_INITIALIZED instead of making tasks that could only fail.
std::atomic<bool> gEnded{false};

bool ended() { return gEnded.load(); }

bool initialized() {
  return !ended() && xpRESTfulSDKPrv::sharedInstance()->getDelegate() != nullptr;
}

// Runs body and maps whatever it throws to a code.
template <typename Body>
int32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return XPUPLOAD_E_NO_MEMORY;
  } catch (...) {
    return XPUPLOAD_E_INTERNAL;
  }
}

// For the calls whose only failure is an exception: body returns nothing.
template <typename Body>
int32_t forward(Body&& body) noexcept {
  return guarded([&] {
    body();
    return XPUPLOAD_OK;
  });
}

// The calls that before init act as on an empty registry, but after fini say it is over.
template <typename Body>
int32_t unlessEnded(Body&& body) noexcept {
  if (ended()) return XPUPLOAD_E_NOT_INITIALIZED;
  return forward(std::forward<Body>(body));
}

// A copy the caller releases with xpupload_free.
char* newCString(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

extern "C" {

uint32_t xpupload_api_version(void) { return XPUPLOAD_API_VERSION; }

const char* xpupload_version_string(void) { return XPUPLOAD_VERSION_STRING; }

int32_t xpupload_init(const char* config_path, const char* terminal, const char* platform_name,
                      const char* app_version, const char* qua, uint32_t app_id,
                      const xpupload_callbacks* callbacks) {
  return guarded([&] {
    xpCCallbacks table = xpCopyCallbacks(callbacks);
    if (!table) return XPUPLOAD_E_INVALID_ARGUMENT;
    sdk()->init(text(config_path), text(terminal), text(platform_name), text(app_version),
                text(qua), false, app_id, std::make_shared<xpCDelegate>(std::move(table)));
    if (gEnded.exchange(false)) {
      // After fini: the connections and the statistics come back, so uploads run again.
      xpMultiCurlWrapper::restartSharedSession();
      xpRestartAllReporting();
    }
    return XPUPLOAD_OK;
  });
}

int32_t xpupload_fini(void) {
  return forward([] {
    gEnded.store(true);
    sdk()->fini();
  });
}

int32_t xpupload_create_task(const xpupload_task_params* params, char** task_id) {
  return guarded([&] {
    if (task_id == nullptr) return XPUPLOAD_E_INVALID_ARGUMENT;
    *task_id = nullptr;
    xpupload_task_params p;
    if (!xpReadHostStruct(params, XP_FIRST_VERSION_SIZE(xpupload_task_params, reserved_number),
                          &p) ||
        (p.block_states == nullptr && p.block_state_count != 0)) {
      return XPUPLOAD_E_INVALID_ARGUMENT;
    }
    if (!initialized()) return XPUPLOAD_E_NOT_INITIALIZED;
    const std::string id = sdk()->createXpUploadTask(
        p.uin, text(p.path), text(p.check_key),
        xpSplitBlockStates(p.block_states, p.block_state_count), text(p.reserved_text),
        text(p.server_ip), p.reserved_number, p.ftn_type != 0, text(p.ex), p.ctl_packet_delay,
        p.compressed_delay, p.ack_packet_delay);
    *task_id = newCString(id);
    return XPUPLOAD_OK;
  });
}

int32_t xpupload_start_task(const char* task_id) {
  return unlessEnded([&] { sdk()->startTask(text(task_id)); });
}

int32_t xpupload_stop_task(const char* task_id) {
  return unlessEnded([&] { sdk()->stopTask(text(task_id)); });
}

int32_t xpupload_get_file_size(const char* file_id, int64_t* size) {
  return guarded([&] {
    if (size == nullptr) return XPUPLOAD_E_INVALID_ARGUMENT;
    *size = 0;
    if (!initialized()) return XPUPLOAD_E_NOT_INITIALIZED;
    // The class answers 0 for an empty file and for a failure alike; the file adapters
    // count this thread's failed steps.
    const uint64_t failuresBefore = xpCFile::failuresOnThisThread();
    const int64_t result = sdk()->getFileSize(text(file_id));
    if (xpCFile::failuresOnThisThread() != failuresBefore) return XPUPLOAD_E_FILE;
    *size = result;
    return XPUPLOAD_OK;
  });
}

int32_t xpupload_calc_sha(const char* file_id, uint8_t** states, size_t* count) {
  return guarded([&] {
    if (states == nullptr || count == nullptr) return XPUPLOAD_E_INVALID_ARGUMENT;
    *states = nullptr;
    *count = 0;
    if (!initialized()) return XPUPLOAD_E_NOT_INITIALIZED;
    const std::vector<std::string> list = sdk()->calcSHA(text(file_id));
    if (list.empty()) return XPUPLOAD_E_FILE;  // an empty file still gives one entry
    auto* out = static_cast<uint8_t*>(std::malloc(list.size() * XPUPLOAD_BLOCK_STATE_SIZE));
    if (out == nullptr) return XPUPLOAD_E_NO_MEMORY;
    xpCopyBlockStates(list, out);
    *states = out;
    *count = list.size();
    return XPUPLOAD_OK;
  });
}

int32_t xpupload_start_calc_sha(const char* file_id) {
  return guarded([&] {
    if (!initialized()) return XPUPLOAD_E_NOT_INITIALIZED;
    sdk()->startCalcSHA(text(file_id));
    return XPUPLOAD_OK;
  });
}

int32_t xpupload_stop_calc_sha(const char* file_id) {
  return unlessEnded([&] { sdk()->stopCalcSHA(text(file_id)); });
}

int32_t xpupload_set_ip_config(const char* ip_config, const char* ip_config_extra) {
  return guarded([&] {
    if (xpRESTfulSDKPrv::sharedInstance()->getConfigPath().empty()) {
      sdk()->setIPConfig(text(ip_config), text(ip_config_extra));  // logs the missing path
      return XPUPLOAD_E_NO_CONFIG_PATH;
    }
    try {
      sdk()->setIPConfig(text(ip_config), text(ip_config_extra));
    } catch (const std::range_error&) {
      return XPUPLOAD_E_BAD_CONVERSION;  // the path is not UTF-8 (Windows)
    }
    return XPUPLOAD_OK;
  });
}

int32_t xpupload_set_http_proxy(const char* host, uint32_t port, const char* user,
                                const char* password) {
  return forward([&] { sdk()->setHTTPProxy(text(host), port, text(user), text(password)); });
}

int32_t xpupload_set_net_type(uint32_t type) {
  return forward([&] { sdk()->setNetType(static_cast<RESTful::uploadNetType>(type)); });
}

int32_t xpupload_set_test_upload_env(int32_t test) {
  return forward([&] { sdk()->setTestUploadEnv(test != 0); });
}

int32_t xpupload_is_test_upload_env(void) {
  return guarded([] { return sdk()->isTestUploadEnv() ? 1 : 0; });
}

int32_t xpupload_set_eng_lang(int32_t english) {
  return forward([&] { sdk()->setEngLang(english != 0); });
}

int32_t xpupload_set_upload_host(const char* host) {
  return forward([&] { sdk()->setUploadHost(text(host)); });
}

int32_t xpupload_set_report_host(const char* host) {
  return forward([&] { sdk()->setReportHost(text(host)); });
}

int32_t xpupload_set_ca_file(const char* path) {
  return forward([&] { sdk()->setCAFile(text(path)); });
}

int32_t xpupload_set_upload_rate_limit(uint64_t bytes_per_second) {
  return forward([&] { sdk()->setUploadRateLimit(bytes_per_second); });
}

int32_t xpupload_set_log_level(int32_t level) {
  return xpSetLogThreshold(level) ? XPUPLOAD_OK : XPUPLOAD_E_INVALID_ARGUMENT;
}

int32_t xpupload_reset_connection(void) {
  return unlessEnded([] { sdk()->resetConnection(); });
}

int32_t xpupload_report_upload_data(const xpupload_report_params* params) {
  return guarded([&] {
    if (ended()) return XPUPLOAD_E_NOT_INITIALIZED;
    xpupload_report_params p;
    if (!xpReadHostStruct(params, XP_FIRST_VERSION_SIZE(xpupload_report_params, reserved_number),
                          &p)) {
      return XPUPLOAD_E_INVALID_ARGUMENT;
    }
    std::string reserved = text(p.reserved), fileSha = text(p.file_sha);
    std::string serverIP = text(p.server_ip), url = text(p.url), fileID = text(p.file_id);
    std::string fileName = text(p.file_name);
    sdk()->reportUploadData(p.action, p.uin, reserved, fileSha, serverIP, p.reserved_number,
                            p.flag != 0, p.ctl_packet_delay, p.compressed_delay,
                            p.ack_packet_delay, p.multi_connection != 0, p.error_code, url,
                            fileID, fileName);
    return XPUPLOAD_OK;
  });
}

// ---- Task details (minor version 1) ----

const xpupload_task_details* xpupload_current_task_details(void) {
  return xpCTaskDetails::current();
}

void xpupload_free(void* p) { std::free(p); }

}  // extern "C"
