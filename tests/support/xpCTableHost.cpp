/*
 * Lets a C++ delegate sit behind the C callback table and wraps two C calls so that they take and
 * return std::string. The library passes the context and file handle back as void pointers, and
 * the table's entries cast them and forward the call. The bytes xpCCalcSha returns can be passed
 * unchanged to xpCCreateTask, as both use the same flat layout.
 */
#include "support/xpCTableHost.h"

#include <string>
#include <vector>

namespace {

// A cast back from void* must name the type that went in. The context is stored as an
// xpRESTfulDelegate*, so it may not be cast straight to a derived class, whose address can differ.
xpRESTfulDelegate* host(void* context) { return static_cast<xpRESTfulDelegate*>(context); }
xpRESTfulFile* file(void* handle) { return static_cast<xpRESTfulFile*>(handle); }

}  // namespace

xpupload_callbacks xpCTableFor(xpRESTfulDelegate* delegate) {
  xpupload_callbacks table{};
  table.struct_size = sizeof table;
  table.context = delegate;
  // The lambdas capture nothing, which is what lets them convert to plain C function pointers; the
  // delegate can therefore reach them only through the context argument.
  table.create_file = [](void* c, const char* id) -> void* { return host(c)->createFile(id); };
  table.destroy_file = [](void* c, void* f) { host(c)->destroyFile(file(f)); };
  table.open_file = [](void*, void* f) -> int32_t { return file(f)->openFile(); };
  table.close_file = [](void*, void* f) { file(f)->closeFile(); };
  table.read_file = [](void*, void* f, void* buffer, uint32_t* size, int64_t offset) -> int32_t {
    return file(f)->readFile(buffer, size, offset);
  };
  table.get_file_size = [](void*, void* f) -> int64_t { return file(f)->getFileSize(); };
  table.on_task_finish = [](void* c, const char* id, int32_t code, const char* message) {
    host(c)->onTaskFinish(id, code, message);
  };
  table.on_task_stop = [](void* c, const char* id) { host(c)->onTaskStop(id); };
  table.on_task_progress = [](void* c, const char* id, int64_t size, int64_t uploaded,
                              int64_t speed, int64_t ex, int64_t gain, int32_t flow) {
    host(c)->onTaskProgress(id, size, uploaded, speed, ex, gain, flow);
  };
  table.write_log = [](void* c, int32_t level, const char* levelName, const char* source,
                       const char* function, int32_t line, const char* thread,
                       const char* message) {
    // Passing the message as an argument to "%s" keeps a percent sign inside it from being read as
    // a format directive.
    host(c)->writeLog(level, levelName, source, function, line, thread, "%s", message);
  };
  table.get_isp = [](void* c) -> int32_t { return host(c)->getISP(); };
  table.on_calc_sha_progress = [](void* c, const char* id, int64_t size, int64_t offset) {
    host(c)->onCalcSHAProgress(id, size, offset);
  };
  table.on_calc_sha_finish = [](void* c, const char* id, const uint8_t* states, size_t count,
                                int32_t code, int64_t size) {
    std::vector<std::string> list;
    for (size_t i = 0; i < count; ++i) {
      // The explicit length matters because states are raw bytes and may contain zeros. At 20
      // bytes a state, entry 2 takes bytes 40 to 59.
      list.emplace_back(reinterpret_cast<const char*>(states) + i * XPUPLOAD_BLOCK_STATE_SIZE,
                        XPUPLOAD_BLOCK_STATE_SIZE);
    }
    host(c)->onCalcSHAFinish(id, list, code, size);
  };
  return table;
}

std::string xpCCalcSha(const std::string& path, int32_t* status) {
  uint8_t* states = nullptr;
  size_t count = 0;
  const int32_t rc = xpupload_calc_sha(path.c_str(), &states, &count);
  if (status != nullptr) *status = rc;
  std::string out;
  if (rc == XPUPLOAD_OK) {
    out.assign(reinterpret_cast<const char*>(states), count * XPUPLOAD_BLOCK_STATE_SIZE);
  }
  // The list is released through the library's own function, after the copy into out and on the
  // failure path too.
  xpupload_free(states);
  return out;
}

std::string xpCCreateTask(int64_t uin, const std::string& path, const std::string& states,
                          const std::string& key) {
  // The struct borrows pointers into path, key and states, so those strings must stay unchanged
  // until xpupload_create_task returns.
  xpupload_task_params p{};
  p.struct_size = sizeof p;
  p.uin = uin;
  p.path = path.c_str();
  p.check_key = key.c_str();
  p.block_states = reinterpret_cast<const uint8_t*>(states.data());
  // The division rounds down: 60 bytes count as 3 states, and so do 65.
  p.block_state_count = states.size() / XPUPLOAD_BLOCK_STATE_SIZE;
  p.server_ip = "127.0.0.1";
  char* id = nullptr;
  const int32_t rc = xpupload_create_task(&p, &id);
  // The ID is copied before the library's string is freed below; the null test matters because
  // std::string cannot be built from a null pointer.
  const std::string taskID = rc == XPUPLOAD_OK && id != nullptr ? id : "";
  xpupload_free(id);
  return taskID;
}
