/* xpupload.h: the C interface of the xpupload library (C99; usable from C++, and through any
 * foreign-function interface: Python ctypes, .NET P/Invoke). Functions and callbacks use the
 * platform's default C calling convention (cdecl; on x86-64 Windows the only one).
 *
 * It reaches everything the C++ class xpRESTfulSDK does, from the same libxpupload.so /
 * xpupload.dll, and needs no C++ runtime in the host: only C types cross, every function
 * returns an int status (XPUPLOAD_OK or a code of xpuploadErrors.h) unless it says otherwise,
 * nothing is ever thrown to the caller, and what the library allocates for the caller is
 * released with xpupload_free. The host's side (file access, results, progress, log lines) is
 * one table of function pointers, xpupload_callbacks, with a context pointer of the host's.
 *
 * The C interface and the class act on the same library state: a process uses one of them
 * (mixing works, but init of one replaces the callbacks of the other).
 *
 * Strings: every const char* is NUL-terminated UTF-8 (file IDs, paths and names; the library
 * passes them on and does not check them). A NULL string argument means the empty string.
 * Strings handed in are copied before the call returns. Block state lists are byte arrays of
 * count * XPUPLOAD_BLOCK_STATE_SIZE bytes, one 20-byte entry per 512 KiB block of the file.
 *
 * Calling order: xpupload_init once, before anything else; the settings at any time after
 * it, from one thread, not while another thread is inside a call that reads them (each
 * affects what is prepared after the call; the rate limit is the exception); the work calls
 * from any thread; xpupload_fini once at the end.
 *
 * Versions. XPUPLOAD_API_VERSION is the version of this interface as the host was compiled
 * against it, xpupload_api_version() that of the library loaded at run time: major in the
 * high 16 bits, minor in the low 16. Within one major version:
 *   - functions, callbacks, constants and codes are only added, never removed or changed;
 *   - a struct the host fills (xpupload_callbacks, xpupload_task_params,
 *     xpupload_report_params) starts with struct_size, which the host sets to sizeof the
 *     struct it was compiled with; members are only appended, and the library reads only the
 *     members that lie within struct_size (the others count as NULL / 0), so an older host
 *     runs unchanged against a newer library;
 *   - a host that uses something added in minor version N checks first that
 *     xpupload_api_version() is at least (major << 16) | N.
 * A new major version is a new SONAME (libxpupload.so.2) and may change anything.
 */
#ifndef XPUPLOAD_H
#define XPUPLOAD_H

#include <stddef.h>
#include <stdint.h>

#include "xpExport.h"
#include "xpuploadErrors.h"

#define XPUPLOAD_API_VERSION_MAJOR 1
#define XPUPLOAD_API_VERSION_MINOR 1
#define XPUPLOAD_API_VERSION ((XPUPLOAD_API_VERSION_MAJOR << 16) | XPUPLOAD_API_VERSION_MINOR)

/* One block state: the SHA-1 chaining state after a 512 KiB block (words least significant
 * byte first); the last entry of a list is the standard SHA-1 digest of the whole file. */
#define XPUPLOAD_BLOCK_STATE_SIZE 20
#define XPUPLOAD_BLOCK_SIZE 524288

/* Log levels of write_log. */
#define XPUPLOAD_LOG_ERROR 1 /* "RSSDKOG_ERROR": failures */
#define XPUPLOAD_LOG_INFO 2  /* "RSSDKOG_INFO": state changes, each packet and answer */
#define XPUPLOAD_LOG_DEV 3   /* "RSSDKOG_DEV": per-block and bookkeeping traces */

/* The host's network type (xpupload_set_net_type); the library only reports it. */
#define XPUPLOAD_NET_UNKNOWN 0
#define XPUPLOAD_NET_WIFI 1
#define XPUPLOAD_NET_ETHERNET 2
#define XPUPLOAD_NET_MOBILE 3

#ifdef __cplusplus
extern "C" {
#endif

/* ---- How a task ended, in detail (minor version 1) ---------------------------------------
 *
 * Beside a task's code and message (which stay as they are), what the library learnt about
 * the failure: libcurl's own error text, which TLS check failed, the server's refusal text,
 * the host's error number for the file. Delivered through on_task_details and readable with
 * xpupload_current_task_details, both below. */

/* Which check of the server's certificate failed (tls_check). */
typedef enum xpupload_tls_check {
  XPUPLOAD_TLS_NONE = 0,          /* no certificate check failed (or none was made) */
  XPUPLOAD_TLS_UNTRUSTED = 1,     /* no trusted CA signed it (unknown CA, self-signed) */
  XPUPLOAD_TLS_EXPIRED = 2,       /* outside its validity period (expired or not yet valid) */
  XPUPLOAD_TLS_NAME_MISMATCH = 3, /* issued for other names than the host connected to */
  XPUPLOAD_TLS_OTHER = 4          /* verification failed for another reason */
} xpupload_tls_check;

/* Filled by the library. struct_size is the size of the struct the library filled: a member
 * added in a later minor version is present only when it lies within struct_size. Every
 * string is non-NULL ("" when there is nothing to say) and, like the struct, valid only
 * during the callback (or the on_task_finish) it belongs to; copy what you keep. */
typedef struct xpupload_task_details {
  size_t struct_size;
  const char* task_id;
  int32_t code;      /* the code on_task_finish carries (0: success) */
  int32_t tls_check; /* an xpupload_tls_check; not NONE only for a transport failure */
  /* xpupload_strerror(code, ...) in the language of xpupload_set_eng_lang. */
  const char* cause;
  /* libcurl's own error text of the failed request that ended the task ("SSL certificate
   * problem: certificate has expired"); "" unless the task ended on a transport failure. */
  const char* transport_error;
  /* The server's own text ("retmsg") of the refusal that ended the task; "" unless the task
   * ended on the server's "retcode". */
  const char* server_message;
  /* The host's error number for the task's file, as get_file_error gave it after a failed
   * create_file, open_file or read_file; 0 when the task did not end on its file, the host
   * has no get_file_error, or it gave 0. */
  int32_t os_error;
} xpupload_task_details;

/* ---- The host's callbacks --------------------------------------------------------------
 *
 * Every callback receives the table's context first. Any callback may be NULL: a NULL file
 * callback makes that file step fail (create_file: no file object; open_file, read_file:
 * code XPUPLOAD_E_FILE; get_file_size: size 0), the others are simply not called (get_isp:
 * 0). Callbacks must return normally: no C++ exception, no longjmp out of them.
 *
 * Pointers a callback receives (strings, the block states, the read buffer) are valid only
 * until it returns; copy what you keep. The `file` handle is the host's own, from
 * create_file until the library hands it to destroy_file.
 *
 * Threads, and what a callback may do:
 *   - on_task_finish, on_task_stop, on_task_progress: one library thread for all tasks, so
 *     they arrive in order and never overlap. No library lock is held: they may call any
 *     xpupload_ function (start the next upload, for example). Keep them short: the same
 *     thread runs every task's work.
 *   - on_calc_sha_progress, on_calc_sha_finish: one other library thread (background
 *     hashing), no lock held, may call any xpupload_ function.
 *   - create_file, destroy_file, open_file, get_file_size, close_file: the host's thread
 *     inside xpupload_get_file_size, xpupload_calc_sha and xpupload_create_task; the hashing
 *     thread for background hashing; for an upload task's file, the thread that builds or
 *     finally releases the task (usually the task thread). read_file: the host's thread
 *     (xpupload_calc_sha), the hashing thread, or the library's packet worker thread. One
 *     file handle is used by one thread at a time, but different handles concurrently.
 *     They must not call xpupload_ functions.
 *   - get_isp: the thread that builds a statistics record; must not call the library.
 *   - write_log: any library thread and any host thread inside a library call, often
 *     concurrently and often while a library lock is held: it must be thread-safe and must
 *     not call the library.
 *
 * The table is copied by xpupload_init; the context (and everything the callbacks use) must
 * stay valid until the process ends, since final callbacks may arrive after xpupload_fini
 * returns.
 */
typedef struct xpupload_callbacks {
  size_t struct_size; /* sizeof(xpupload_callbacks) */
  void* context;      /* passed to every callback unchanged */

  /* Files. The library never opens the host's files itself. file_id is the path (or other
   * identifier) the host gave the library. create_file returns a new, unopened handle, or
   * NULL when none can be made; destroy_file hands it back for the host to release. */
  void* (*create_file)(void* context, const char* file_id);
  void (*destroy_file)(void* context, void* file);
  /* 0 when the file is open for reading; any other value is passed on unchanged (it becomes
   * the task's or the hashing job's error code). */
  int32_t (*open_file)(void* context, void* file);
  void (*close_file)(void* context, void* file);
  /* Reads up to *size bytes at offset into buffer (buffer holds *size bytes); on return *size
   * holds the bytes delivered. Return 0 on success. Deliver the full count for every read
   * inside the file: the library sends or hashes exactly *size bytes, and a read that
   * delivers none fails the upload (XPUPLOAD_ERR_READ_DATA) or the hashing.
   * Uploads read on one packet worker thread shared by every task: a read that blocks (a
   * network drive, a file being written) holds up the packets of all tasks until it
   * returns. Return promptly; fail the read rather than wait for long. */
  int32_t (*read_file)(void* context, void* file, void* buffer, uint32_t* size, int64_t offset);
  /* The size in bytes; 0 or less marks a file that cannot be uploaded. */
  int64_t (*get_file_size)(void* context, void* file);

  /* The one final callback of a task that ran to its end. code 0 is success and message is
   * then "". Otherwise message is the user-visible text for the code in the language of
   * xpupload_set_eng_lang (Chinese unless English was chosen), with three exceptions:
   *   - a refusal of the opening packet arrives with the server's "retcode" and an empty
   *     message (the server's own text is in the log and in the task's details);
   *   - a file unusable when the task starts (no file object, open failed, size 0 or less,
   *     or an empty block state list) arrives as XPUPLOAD_ERR_READ_DATA with
   *     "打开文件失败，请检查本地文件", in Chinese whatever the language;
   *   - a file of one packet that could not be read for the opening packet arrives as
   *     XPUPLOAD_ERR_READ_DATA with "(10006)读取上传数据失败", also Chinese always.
   * For a sentence in the host's language, use xpupload_strerror(code, ...) or the task's
   * details (on_task_details). */
  void (*on_task_finish)(void* context, const char* task_id, int32_t code, const char* message);
  /* The one final callback of a task cancelled by xpupload_stop_task or xpupload_fini. A
   * task gets exactly one of on_task_finish and on_task_stop. */
  void (*on_task_stop)(void* context, const char* task_id);
  /* At most every 200 ms per task while data flow, and only while speed is above 10 bytes per
   * second. All speeds are bytes per second.
   *   file_size:     the file's size.
   *   uploaded_size: bytes the server holds or has acknowledged, plus those of packets in
   *                  flight; never more than file_size.
   *   speed:         upload speed over the last reports (at most 20 of them, about 4 s).
   *                  With flow_state 0 it is kept near the server's speed limit (204800 when
   *                  the server set none): a measured speed above 1.5 times the limit is
   *                  shown as 96 to 103 % of the limit.
   *   ex_speed:      with flow_state 1, the part of the speed above the base rate the upload
   *                  would have had outside that state (and above the server's limit); 0
   *                  with flow_state 0.
   *   gain_speed:    what the host may show as speed gained: ex_speed when it is above 0;
   *                  else the link speed last measured by the library's speed test minus
   *                  speed, when the link is faster; else speed / 10.
   *   flow_state:    the server's "flowstate" for this upload as last answered: 0 normal,
   *                  1 the server counts the upload as accelerated (see ex_speed). */
  void (*on_task_progress)(void* context, const char* task_id, int64_t file_size,
                           int64_t uploaded_size, int64_t speed, int64_t ex_speed,
                           int64_t gain_speed, int32_t flow_state);

  /* One log line, already formatted. level: XPUPLOAD_LOG_ERROR, _INFO or _DEV, level_name
   * its name ("RSSDKOG_ERROR", ...); source_file the library unit that logs
   * ("..\xpImpl\xpUploadTask.cpp"); function its qualified name; line its source line;
   * thread_id the calling thread's operating-system id in decimal; message the text (no
   * line break at the end). Every line arrives unless the host set a threshold with
   * xpupload_set_log_level; the host filters what it lets through. */
  void (*write_log)(void* context, int32_t level, const char* level_name,
                    const char* source_file, const char* function, int32_t line,
                    const char* thread_id, const char* message);

  /* The host's code for the user's network carrier, reported in statistics as "t_isp". */
  int32_t (*get_isp)(void* context);

  /* Background hashing (xpupload_start_calc_sha): after each 512 KiB block, offset being
   * where the block began (0 for the first). */
  void (*on_calc_sha_progress)(void* context, const char* file_id, int64_t file_size,
                               int64_t offset);
  /* Once per background job that got a file object and was not withdrawn. code 0: states
   * holds count block states (count * XPUPLOAD_BLOCK_STATE_SIZE bytes; one entry, the digest
   * of empty input, for an empty file). Otherwise code is the host's open_file / read_file
   * result, XPUPLOAD_ERR_READ_DATA for a read that delivered nothing or a negative size, or
   * XPUPLOAD_ERR_HASH_BUFFER, and states holds no entries (count 0, states may be NULL),
   * or, for XPUPLOAD_ERR_HASH_BUFFER, the entries made before. file_size is the size the
   * file reported, 0 when the job ended before asking. */
  void (*on_calc_sha_finish)(void* context, const char* file_id, const uint8_t* states,
                             size_t count, int32_t code, int64_t file_size);

  /* ---- Added in minor version 1: read only when struct_size covers them ---- */

  /* Right before each on_task_finish (every one, success included; on_task_stop has none), on
   * the same thread and under the same rules: the details of how the task ended. */
  void (*on_task_details)(void* context, const xpupload_task_details* details);
  /* The operating system's error number (errno; on Windows GetLastError) behind the failure
   * of a file callback that just returned on this thread: create_file returning NULL (file is
   * then NULL), open_file or read_file returning nonzero (or a read delivering nothing). 0
   * when unknown. Called at once, before any other callback on this thread, so a host can
   * simply return the errno it saved in the failing callback; same threads and rules as the
   * file callbacks. The number lands in the task's details (os_error).
   * Why a callback and not a convention on open_file's result: that result is already the
   * host's own code, passed on unchanged; and errno read by the library after the callback
   * is not the host's (a foreign-function runtime, a close or a log call in between, or
   * Windows' second error source overwrite it). */
  int32_t (*get_file_error)(void* context, void* file);
} xpupload_callbacks;

/* ---- Versions ---------------------------------------------------------------------------- */

/* XPUPLOAD_API_VERSION of the library loaded at run time. Any thread, any time. */
XPUPLOAD_EXPORT uint32_t xpupload_api_version(void);
/* The library's release, "1.0.0" (static string). Any thread, any time. */
XPUPLOAD_EXPORT const char* xpupload_version_string(void);

/* ---- Life cycle -------------------------------------------------------------------------- */

/* Stores the host's identity and callbacks. Call once before anything else; a second call
 * replaces every value (callbacks already running still finish with the old table). A call
 * after xpupload_fini brings the library back: the upload connections and the statistics
 * reporting start again and uploads run as before (tasks that fini cancelled still end with
 * on_task_stop, through whichever table is current then).
 *   config_path:   directory of the configuration file that xpupload_set_ip_config writes;
 *                  "" when the host uses none (set_ip_config then writes nothing).
 *   terminal:      the host's terminal (device) type text, reported as "t_terminal".
 *   platform_name: the host's platform, reported as "t_platform_name" (e.g. "windows").
 *   app_version:   the host's version, reported as "t_app_ver" with "sdk_" in front.
 *   qua:           the client identification string the service gave the host; sent as the
 *                  "qua" field of every upload packet. "" sends an empty field.
 *   app_id:        the host's application ID at the service, sent as "appid"; 0 sends 0.
 * Statistics texts have spaces, commas, tabs and line breaks replaced by "_". Nothing is
 * validated here. Returns XPUPLOAD_E_INVALID_ARGUMENT when callbacks is NULL or its
 * struct_size is below the first version's size. (The class's reservedFlag, which has no
 * effect, has no counterpart.) */
XPUPLOAD_EXPORT int32_t xpupload_init(const char* config_path, const char* terminal,
                                      const char* platform_name, const char* app_version,
                                      const char* qua, uint32_t app_id,
                                      const xpupload_callbacks* callbacks);

/* Cancels every registered task (each then gets exactly one on_task_stop, or on_task_finish
 * if it completed first), releases the shared connections and stops statistics reporting.
 * Returns at once; the final callbacks come afterwards. Call once, at the end. Afterwards
 * the work calls (xpupload_create_task, _start_task, _stop_task, _get_file_size, _calc_sha,
 * _start_calc_sha, _stop_calc_sha, _reset_connection, _report_upload_data) return
 * XPUPLOAD_E_NOT_INITIALIZED and do nothing, until xpupload_init is called again; the
 * settings keep being stored. A second fini returns XPUPLOAD_OK. */
XPUPLOAD_EXPORT int32_t xpupload_fini(void);

/* ---- Uploads ------------------------------------------------------------------------------ */

/* What an upload needs; zero-initialise it, set struct_size = sizeof(xpupload_task_params),
 * then fill what applies. The values come from the host's own dealings with the service and
 * are sent on unchanged. */
typedef struct xpupload_task_params {
  size_t struct_size;
  /* The user's number at the service ("uin"), sent with every packet. */
  int64_t uin;
  /* The local file: the file_id handed to create_file. Also the task ID's "fileID". */
  const char* path;
  /* The upload key the service issued for this file and user; never logged. */
  const char* check_key;
  /* The file's block state list from xpupload_calc_sha or on_calc_sha_finish:
   * block_state_count entries of XPUPLOAD_BLOCK_STATE_SIZE bytes. An empty list ends the
   * task at its start with XPUPLOAD_ERR_READ_DATA and sends nothing. */
  const uint8_t* block_states;
  size_t block_state_count;
  /* The upload server's IPv4 address in dotted form, as the service named it; sent as the
   * packets' "ftntoken" (its 32-bit value). The packets go to the host of
   * xpupload_set_upload_host; "" (or text that is no address) sends 4294967295. */
  const char* server_ip;
  /* Upload type flag of the service: packets carry "flag=0" when nonzero, "flag=1" when 0
   * (the usual value; the xpupload tool uses 0). */
  int32_t ftn_type;
  /* Extension text for the opening packet ("ex"), opaque; usually "". */
  const char* ex;
  /* The host's own delay figures in milliseconds, only reported in the task's statistics
   * record ("t_ctl_packet_delay", "t_compressed_delay", "t_ack_packet_delay"); 0 when the
   * host measures none. */
  uint32_t ctl_packet_delay;
  uint32_t compressed_delay;
  uint32_t ack_packet_delay;
  /* Kept with the task and otherwise unused; "" and 0. */
  const char* reserved_text;
  int32_t reserved_number;
} xpupload_task_params;

/* Creates and registers an upload task and stores its ID in *task_id: a string the library
 * allocates (release it with xpupload_free), the JSON text {"fileID": path, "seq": n}, new
 * for every call. The file is opened through the callbacks on this thread; a file that cannot
 * be used is reported when the task is started, so a task is made all the same: on_task_finish
 * with XPUPLOAD_ERR_READ_DATA (10006) and "打开文件失败，请检查本地文件", whether create_file
 * gave no file object, open_file failed (its result is only logged) or the size was 0 or
 * less. XPUPLOAD_ERR_NO_FILE_OBJECT (-789) is only logged ("open file failed! -789"); it
 * never reaches on_task_finish. The host's error number, if get_file_error gives it, is in
 * the task's details (os_error).
 * XPUPLOAD_E_INVALID_ARGUMENT: params or task_id NULL, struct_size too small, or
 * block_states NULL with a nonzero count. XPUPLOAD_E_NOT_INITIALIZED before xpupload_init
 * and after xpupload_fini. *task_id is NULL on failure. */
XPUPLOAD_EXPORT int32_t xpupload_create_task(const xpupload_task_params* params, char** task_id);

/* Start or cancel a registered task; both return at once. The outcome arrives through
 * on_task_finish or on_task_stop. An unknown ID is logged and ignored (still XPUPLOAD_OK). */
XPUPLOAD_EXPORT int32_t xpupload_start_task(const char* task_id);
XPUPLOAD_EXPORT int32_t xpupload_stop_task(const char* task_id);

/* ---- Files and hashing -------------------------------------------------------------------- */

/* The file's size through the host's file callbacks, on this thread: *size is what
 * get_file_size reported (0 for an empty file). XPUPLOAD_E_FILE when there was no file object or it did not open (*size 0);
 * XPUPLOAD_E_NOT_INITIALIZED before init; XPUPLOAD_E_INVALID_ARGUMENT when size is NULL. */
XPUPLOAD_EXPORT int32_t xpupload_get_file_size(const char* file_id, int64_t* size);

/* The file's block state list, computed on this thread (blocking until the whole file is
 * read): *states receives *count entries of XPUPLOAD_BLOCK_STATE_SIZE bytes, allocated by the
 * library (release with xpupload_free); an empty file gives one entry. XPUPLOAD_E_FILE when
 * the file could not be created, opened or read in full; XPUPLOAD_E_NOT_INITIALIZED,
 * XPUPLOAD_E_INVALID_ARGUMENT (an out pointer NULL), XPUPLOAD_E_NO_MEMORY. On failure *states
 * is NULL and *count 0. */
XPUPLOAD_EXPORT int32_t xpupload_calc_sha(const char* file_id, uint8_t** states, size_t* count);

/* The same in the background: on_calc_sha_progress after each block, then one
 * on_calc_sha_finish. Jobs run one after another in request order; a request for a file that
 * is already queued or running is ignored. */
XPUPLOAD_EXPORT int32_t xpupload_start_calc_sha(const char* file_id);
/* Withdraws a background job: it stops before its next block and makes no finish callback. */
XPUPLOAD_EXPORT int32_t xpupload_stop_calc_sha(const char* file_id);

/* ---- Settings ----------------------------------------------------------------------------- */

/* Writes ip_config, byte for byte, to <config_path>\uploadSDK.conf (the library never reads
 * it back); ip_config_extra has no effect. XPUPLOAD_E_NO_CONFIG_PATH when init gave no
 * directory; XPUPLOAD_E_BAD_CONVERSION on Windows when the path is not valid UTF-8. A file
 * that cannot be opened or written is skipped silently (XPUPLOAD_OK). */
XPUPLOAD_EXPORT int32_t xpupload_set_ip_config(const char* ip_config, const char* ip_config_extra);
/* HTTP proxy for requests built afterwards; "" as host turns it off. user and password are
 * used only when user is not ""; the password is never logged. The proxy variables of the
 * environment are never used. */
XPUPLOAD_EXPORT int32_t xpupload_set_http_proxy(const char* host, uint32_t port, const char* user,
                                                const char* password);
/* The network type (XPUPLOAD_NET_...), reported as "t_network"; any 32-bit value is kept. */
XPUPLOAD_EXPORT int32_t xpupload_set_net_type(uint32_t type);
/* Nonzero: uploads built afterwards use the test path "/ftnup_test/lumora" instead of
 * "/ftnup_v1/lumora". Off by default. */
XPUPLOAD_EXPORT int32_t xpupload_set_test_upload_env(int32_t test);
/* 1 when the test path is on, else 0 (a value, not a status). */
XPUPLOAD_EXPORT int32_t xpupload_is_test_upload_env(void);
/* Nonzero: on_task_finish messages in English. The default, and 0, is Chinese. */
XPUPLOAD_EXPORT int32_t xpupload_set_eng_lang(int32_t english);
/* Where uploads and statistics go: "host" or "host:port" (https for uploads, plain http for
 * statistics); "" means the service's default host. Read when each request is built. */
XPUPLOAD_EXPORT int32_t xpupload_set_upload_host(const char* host);
XPUPLOAD_EXPORT int32_t xpupload_set_report_host(const char* host);
/* A PEM file of trusted CAs; "" (the default) means the system's store. TLS verification is
 * always on. */
XPUPLOAD_EXPORT int32_t xpupload_set_ca_file(const char* path);
/* Caps all uploads of the process together at bytes_per_second; 0 (the default) is no cap.
 * Applies at once, to running uploads too; statistics and the speed test are not capped.
 * Unlike the other settings: any thread, any time. */
XPUPLOAD_EXPORT int32_t xpupload_set_upload_rate_limit(uint64_t bytes_per_second);

/* ---- Log threshold (minor version 1) ----------------------------------------------------- */

/* Lines whose level is above level are neither formatted nor handed to write_log, which
 * saves their cost: 0 none, XPUPLOAD_LOG_ERROR errors only, XPUPLOAD_LOG_INFO errors and
 * info, XPUPLOAD_LOG_DEV (3, the default) every line. Lines that pass arrive unchanged.
 * Applies to the C++ class's writeLog too. Any thread, any time, before xpupload_init as
 * well; a line already on its way still arrives. XPUPLOAD_E_INVALID_ARGUMENT for a level
 * outside 0..3 (the threshold stays as it was). */
XPUPLOAD_EXPORT int32_t xpupload_set_log_level(int32_t level);

/* ---- Connections and statistics ----------------------------------------------------------- */

/* Aborts every request in flight (at most once per clock second; later calls in the same
 * second do nothing); their packets are re-sent. For a host that saw the network change. */
XPUPLOAD_EXPORT int32_t xpupload_reset_connection(void);

/* One extended statistics record built from the host's figures; zero-initialise, set
 * struct_size = sizeof(xpupload_report_params). Sent in the background, fire-and-forget. */
typedef struct xpupload_report_params {
  size_t struct_size;
  uint32_t action;            /* "t_action": the host's event kind (the library's own use 2, 4) */
  uint64_t uin;               /* "t_uin" */
  const char* file_sha;       /* "t_file_sha": usually the file's 40-hex-digit SHA-1 */
  const char* server_ip;      /* "t_server_ip" */
  int32_t flag;               /* "t_flag": 1 when nonzero, else 0 (the task's ftn_type) */
  uint32_t ctl_packet_delay;  /* "t_ctl_packet_delay", milliseconds */
  uint32_t compressed_delay;  /* "t_compressed_delay", milliseconds */
  uint32_t ack_packet_delay;  /* "t_ack_packet_delay", milliseconds */
  int32_t multi_connection;   /* "t_conn_num": 3 when nonzero, 1 when 0 */
  int32_t error_code;         /* "t_err_code" */
  const char* url;            /* "t_url" */
  const char* file_id;        /* "t_file_id" */
  const char* file_name;      /* "t_file_name" */
  const char* reserved;       /* unused */
  uint32_t reserved_number;   /* unused */
} xpupload_report_params;

/* Sends the record. XPUPLOAD_E_INVALID_ARGUMENT when params is NULL or too small. */
XPUPLOAD_EXPORT int32_t xpupload_report_upload_data(const xpupload_report_params* params);

/* ---- Causes (minor version 1) ----------------------------------------------------------- */

/* A plain sentence for any code a host can receive: 0, the upload and hashing codes, the
 * transport (100000 + libcurl's result) and session codes, 200000 + an HTTP status, the
 * XPUPLOAD_E_ and XPUPLOAD_TOOL_ codes, and any other value (a server's "retcode" or the
 * host's own file result, said as such). English when english is nonzero, else Chinese.
 * Never NULL, never "", static storage; any thread, any time, before init too. Unlike the
 * message of on_task_finish it never says "server is busy" for a local cause. */
XPUPLOAD_EXPORT const char* xpupload_strerror(int32_t code, int32_t english);

/* Inside on_task_finish (and a C++ host's onTaskFinish), on that thread: the details of the
 * finishing task, the same as on_task_details got, valid until the callback returns. NULL
 * anywhere else. For hosts that take the details where they take the result. */
XPUPLOAD_EXPORT const xpupload_task_details* xpupload_current_task_details(void);

/* ---- Memory -------------------------------------------------------------------------------- */

/* Releases what the library allocated for the caller (a task ID, a block state list). NULL is
 * ignored. Any thread. */
XPUPLOAD_EXPORT void xpupload_free(void* p);

#ifdef __cplusplus
}
#endif

#endif /* XPUPLOAD_H */
