/* A minimal C host of xpupload: hashes FILE, uploads it and waits for the one final callback.
 * Usage: upload FILE UPLOAD_HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY
 * (the key comes from the service for this user and the file's SHA-1). Exit 0 on success. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xpupload.h>

#ifdef _WIN32
#include <windows.h>
#define SEEK _fseeki64
#define TELL _ftelli64
typedef HANDLE done_t;
static double now_s(void) { return (double)GetTickCount64() / 1000.0; }
static void done_init(done_t* d) { *d = CreateEventA(NULL, TRUE, FALSE, NULL); }
static void done_raise(done_t* d) { SetEvent(*d); }
static void done_wait(done_t* d) { WaitForSingleObject(*d, INFINITE); }
#else
#include <semaphore.h>
#include <time.h>
#define SEEK fseeko
#define TELL ftello
typedef sem_t done_t;
static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
static void done_init(done_t* d) { sem_init(d, 0, 0); }
static void done_raise(done_t* d) { sem_post(d); }
static void done_wait(done_t* d) { while (sem_wait(d) != 0) {} }
#endif

/* The bar's figures: the library reports at most every 200 ms while bytes move, so the last
 * report falls short of the size (a fast upload may have none); the 100 % line comes from the
 * finish. The rate is measured here from the byte counts: the library's speed is the
 * service's capped figure. */
typedef struct { done_t done; int32_t code; int64_t size; double start; } host_t;
static void show(const host_t* h, int64_t uploaded) {
  const double seconds = now_s() - h->start;
  printf("\r%5.1f %%  %lld of %lld bytes, %.0f bytes/s", h->size > 0 ? 100.0 * (double)uploaded / (double)h->size : 100.0,
         (long long)uploaded, (long long)h->size, seconds > 0 ? (double)uploaded / seconds : 0.0);
  fflush(stdout);
}
typedef struct { FILE* f; char path[]; } file_t; /* a real Windows host opens with _wfopen */

static void* create_file(void* c, const char* id) { /* an unopened file object */
  file_t* t = calloc(1, sizeof *t + strlen(id) + 1);
  (void)c;
  return t != NULL ? strcpy(t->path, id), t : NULL;
}
static void destroy_file(void* c, void* t) { (void)c; free(t); }
static int32_t open_file(void* c, void* h) {
  file_t* t = h;
  (void)c;
  return (t->f = fopen(t->path, "rb")) != NULL ? 0 : (errno != 0 ? errno : EIO);
}
static void close_file(void* c, void* h) { (void)c; if (((file_t*)h)->f) fclose(((file_t*)h)->f); }
static int32_t read_file(void* c, void* h, void* buffer, uint32_t* size, int64_t offset) {
  FILE* f = ((file_t*)h)->f;
  (void)c;
  if (SEEK(f, offset, SEEK_SET) != 0) return EIO;
  *size = (uint32_t)fread(buffer, 1, *size, f);
  return ferror(f) ? EIO : 0;
}
static int64_t file_size(void* c, void* h) {
  FILE* f = ((file_t*)h)->f;
  (void)c;
  return SEEK(f, 0, SEEK_END) == 0 ? (int64_t)TELL(f) : -1;
}
static void on_finish(void* c, const char* task, int32_t code, const char* message) {
  host_t* host = c;
  const char* name = xpupload_code_name(code, XPUPLOAD_ORIGIN_UPLOAD);
  if (code == 0) show(host, host->size);
  printf("\n%s: code %d (%s) %s\n", task, code, name != NULL ? name : "server's code", message);
  host->code = code;
  done_raise(&host->done);
}
static void on_progress(void* c, const char* task, int64_t size, int64_t uploaded, int64_t speed,
                        int64_t ex_speed, int64_t gain_speed, int32_t flow_state) {
  host_t* host = c;
  (void)task, (void)speed, (void)ex_speed, (void)gain_speed, (void)flow_state;
  host->size = size;
  show(host, uploaded);
}
static void write_log(void* c, int32_t level, const char* level_name, const char* source,
                      const char* function, int32_t line, const char* thread, const char* text) {
  (void)c, (void)source, (void)line, (void)thread;
  if (level == XPUPLOAD_LOG_ERROR) fprintf(stderr, "%s %s: %s\n", level_name, function, text);
}

int main(int argc, char** argv) {
  host_t host = {0};
  xpupload_callbacks cb = {0};
  xpupload_task_params task = {0};
  uint8_t* states = NULL;
  char* task_id = NULL;
  int32_t rc;
  if (argc != 7) { fprintf(stderr, "usage: upload FILE UPLOAD_HOST REPORT_HOST CA UIN KEY\n"); return 2; }
  done_init(&host.done);
  cb.struct_size = sizeof cb;
  cb.context = &host;
  cb.create_file = create_file, cb.destroy_file = destroy_file, cb.open_file = open_file;
  cb.close_file = close_file, cb.read_file = read_file, cb.get_file_size = file_size;
  cb.on_task_finish = on_finish, cb.on_task_progress = on_progress, cb.write_log = write_log;
  printf("xpupload %s\n", xpupload_version_string());
  if (xpupload_init("", "example", "c", "1.0", "example", 1, &cb) != XPUPLOAD_OK) return 1;
  xpupload_set_eng_lang(1);
  xpupload_set_upload_host(argv[2]), xpupload_set_report_host(argv[3]), xpupload_set_ca_file(argv[4]);
  task.struct_size = sizeof task;
  task.uin = strtoll(argv[5], NULL, 10), task.path = argv[1], task.check_key = argv[6];
  rc = xpupload_calc_sha(argv[1], &states, &task.block_state_count);
  task.block_states = states;
  if (rc == XPUPLOAD_OK) rc = xpupload_create_task(&task, &task_id);
  xpupload_free(states);
  if (rc == XPUPLOAD_OK) rc = xpupload_get_file_size(argv[1], &host.size);
  host.start = now_s();
  if (rc == XPUPLOAD_OK) rc = xpupload_start_task(task_id);
  if (rc != XPUPLOAD_OK) { fprintf(stderr, "%s\n", xpupload_code_name(rc, XPUPLOAD_ORIGIN_CALL)); return 1; }
  done_wait(&host.done);
  xpupload_free(task_id);
  xpupload_fini();
  return host.code == 0 ? 0 : 1;
}
