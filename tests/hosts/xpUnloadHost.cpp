// A host that loads the library at run time, as .NET hosts and plug-in hosts do (LoadLibrary
// or dlopen, the C interface resolved by name), starts COUNT uploads of FILE and, once the
// library reads the file for a data packet, ends while they are in flight (or once one
// ended, when the server already held the file):
//
//   free-library       fini, then unloads the library (FreeLibrary, dlclose), then goes on
//                      running for a while
//   free-library-only  unloads it without fini
//   static-destructor  returns from main; a global object's destructor calls fini
//
// Exit status 0 when the process ended normally; a crash (code pulled from under a library
// thread, a deadlock under the loader lock) shows as another status or a time-out.
//
//   xpUnloadHost MODE UPLOAD_HOST REPORT_HOST CA_FILE KEY FILE COUNT
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "xpupload.h"

namespace {

#if defined(_WIN32)
using Module = HMODULE;
Module loadLibrary() { return LoadLibraryW(L"xpupload.dll"); }
void* symbol(Module module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
bool unloadLibrary(Module module) { return FreeLibrary(module) != 0; }
int seekTo(FILE* f, int64_t offset, int origin) { return _fseeki64(f, offset, origin); }
int64_t position(FILE* f) { return _ftelli64(f); }
#else
using Module = void*;
Module loadLibrary() { return dlopen(XP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); }
void* symbol(Module module, const char* name) { return dlsym(module, name); }
bool unloadLibrary(Module module) { return dlclose(module) == 0; }
int seekTo(FILE* f, int64_t offset, int origin) { return fseeko(f, offset, origin); }
int64_t position(FILE* f) { return ftello(f); }
#endif

// The C interface, resolved by name.
struct Api {
  decltype(&xpupload_init) init;
  decltype(&xpupload_fini) fini;
  decltype(&xpupload_set_upload_host) setUploadHost;
  decltype(&xpupload_set_report_host) setReportHost;
  decltype(&xpupload_set_ca_file) setCAFile;
  decltype(&xpupload_calc_sha) calcSha;
  decltype(&xpupload_create_task) createTask;
  decltype(&xpupload_start_task) startTask;
  decltype(&xpupload_free) release;
};

template <typename F>
bool resolve(Module module, const char* name, F& out) {
  out = reinterpret_cast<F>(symbol(module, name));
  if (out == nullptr) std::fprintf(stderr, "xpUnloadHost: %s not exported\n", name);
  return out != nullptr;
}

// Files through C stdio; one handle is used by one thread at a time.
void* createFile(void*, const char* fileID) { return new std::string(fileID); }
void destroyFile(void*, void* file) { delete static_cast<std::string*>(file); }

int32_t openFile(void*, void* file) {
  FILE* f = std::fopen(static_cast<std::string*>(file)->c_str(), "rb");
  if (f == nullptr) return -1;
  std::fclose(f);
  return 0;
}
void closeFile(void*, void*) {}
// What the library did so far: reads of the file (hashing's and the uploads') and final
// callbacks. main waits on them to know the uploads are under way. Never destroyed: library
// threads may still read the file while the process exits.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  int reads = 0;   // guarded by lock
  int finals = 0;  // guarded by lock
};

Seen& seen() {
  static Seen& state = *new Seen();
  return state;
}

void noteSeen(int Seen::*counter) {
  Seen& state = seen();
  {
    std::lock_guard<std::mutex> lock(state.lock);
    ++(state.*counter);
  }
  state.changed.notify_all();
}

int32_t readFile(void*, void* file, void* buffer, uint32_t* size, int64_t offset) {
  FILE* f = std::fopen(static_cast<std::string*>(file)->c_str(), "rb");
  if (f == nullptr) return -1;
  seekTo(f, offset, SEEK_SET);
  *size = static_cast<uint32_t>(std::fread(buffer, 1, *size, f));
  std::fclose(f);
  noteSeen(&Seen::reads);
  return 0;
}

void onTaskFinish(void*, const char*, int32_t, const char*) { noteSeen(&Seen::finals); }

int readsSoFar() {
  std::lock_guard<std::mutex> lock(seen().lock);
  return seen().reads;
}

// A read beyond the given count (a data packet is being built) or a final callback (the
// server already held the file, as it does for every run after one that completed it).
bool waitForUploadsUnderWay(int readsBefore) {
  Seen& state = seen();
  std::unique_lock<std::mutex> lock(state.lock);
  return state.changed.wait_for(lock, std::chrono::seconds(10), [&state, readsBefore] {
    return state.reads > readsBefore || state.finals > 0;
  });
}

int64_t fileSize(void*, void* file) {
  FILE* f = std::fopen(static_cast<std::string*>(file)->c_str(), "rb");
  if (f == nullptr) return 0;
  seekTo(f, 0, SEEK_END);
  const int64_t size = position(f);
  std::fclose(f);
  return size;
}

Api gApi{};
bool gFiniAtExit = false;

// The host's application object: its destructor runs after main returns.
struct Application {
  ~Application() {
    if (gFiniAtExit && gApi.fini) gApi.fini();
  }
} gApplication;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: xpUnloadHost free-library|free-library-only|static-destructor "
                 "UPLOAD_HOST REPORT_HOST CA_FILE KEY FILE COUNT\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string file = argv[6];
  const int count = std::atoi(argv[7]);

  Module module = loadLibrary();
  if (module == nullptr) {
    std::fprintf(stderr, "xpUnloadHost: the library does not load\n");
    return 2;
  }
  Api api{};
  if (!resolve(module, "xpupload_init", api.init) || !resolve(module, "xpupload_fini", api.fini) ||
      !resolve(module, "xpupload_set_upload_host", api.setUploadHost) ||
      !resolve(module, "xpupload_set_report_host", api.setReportHost) ||
      !resolve(module, "xpupload_set_ca_file", api.setCAFile) ||
      !resolve(module, "xpupload_calc_sha", api.calcSha) ||
      !resolve(module, "xpupload_create_task", api.createTask) ||
      !resolve(module, "xpupload_start_task", api.startTask) ||
      !resolve(module, "xpupload_free", api.release)) {
    return 2;
  }

  xpupload_callbacks callbacks{};
  callbacks.struct_size = sizeof callbacks;
  callbacks.create_file = createFile;
  callbacks.destroy_file = destroyFile;
  callbacks.open_file = openFile;
  callbacks.close_file = closeFile;
  callbacks.read_file = readFile;
  callbacks.get_file_size = fileSize;
  callbacks.on_task_finish = onTaskFinish;
  if (api.init("", "unload-host", "windows", "1.0", "unload-host", 1, &callbacks) != XPUPLOAD_OK) {
    std::fprintf(stderr, "xpUnloadHost: init failed\n");
    return 2;
  }
  api.setUploadHost(argv[2]);
  api.setReportHost(argv[3]);
  api.setCAFile(argv[4]);
  uint8_t* states = nullptr;
  size_t stateCount = 0;
  if (api.calcSha(file.c_str(), &states, &stateCount) != XPUPLOAD_OK) {
    std::fprintf(stderr, "xpUnloadHost: cannot hash %s\n", file.c_str());
    return 2;
  }
  const int hashReads = readsSoFar();
  for (int i = 0; i < count; ++i) {
    xpupload_task_params params{};
    params.struct_size = sizeof params;
    params.uin = 1;
    params.path = file.c_str();
    params.check_key = argv[5];
    params.block_states = states;
    params.block_state_count = stateCount;
    params.server_ip = "127.0.0.1";
    params.ex = "";
    params.reserved_text = "";
    char* taskID = nullptr;
    if (api.createTask(&params, &taskID) != XPUPLOAD_OK) return 2;
    api.startTask(taskID);
    api.release(taskID);
  }
  api.release(states);
  // The uploads are under way once the library reads a block for a data packet: the control
  // packets went out over open connections and data packets follow.
  if (!waitForUploadsUnderWay(hashReads)) {
    std::fprintf(stderr, "xpUnloadHost: the uploads neither read the file nor ended\n");
    return 3;
  }

  if (mode == "static-destructor") {
    gApi = api;
    gFiniAtExit = true;
    return 0;
  }
  if (mode == "free-library") api.fini();
  if (!unloadLibrary(module)) {
    std::fprintf(stderr, "xpUnloadHost: unloading failed\n");
    return 2;
  }
  // The host goes on after the unload; the library's threads must not have lost their code.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return 0;
}
