/* xpuploadErrors.h: every code the xpupload library (and its xpupload tool) hands a host, by
 * name, for C and C++ alike.
 *
 * Codes are 32-bit signed integers and 0 is success. A code reaches the host in four places:
 *   - onTaskFinish / on_task_finish: how an upload ended (the "upload" codes below, a
 *     transport failure, a server's refusal, or the host's own file result);
 *   - onCalcSHAFinish / on_calc_sha_finish: how background hashing ended (0, 40002, or the
 *     host's own openFile / readFile result);
 *   - the return value of an xpupload_ function of the C interface (xpupload.h): the
 *     XPUPLOAD_E_ codes, which nothing else uses;
 *   - the result lines of the xpupload tool: the XPUPLOAD_TOOL_ codes, which never come from
 *     the library.
 * Two kinds of code are passed on unchanged and so have no name here: a server's "retcode"
 * (a refusal of the upload; its value is the server's and may equal a hashing code: the
 * reference server refuses a wrong upload key with 40002), and the nonzero results of the
 * host's own openFile and readFile.
 *
 * Values never change within a major version; new codes are only added.
 */
#ifndef XPUPLOAD_ERRORS_H
#define XPUPLOAD_ERRORS_H

#include <stdint.h>

#include "xpExport.h"

#define XPUPLOAD_OK 0

/* ---- Upload results (onTaskFinish) -------------------------------------------------- */

/* The upload data could not be read: a read for a packet delivered no bytes, or the file was
 * unusable when the task started (then with the message "打开文件失败，请检查本地文件"; also
 * an empty block state list given to create the task). Texts: "read data failed" /
 * "读取上传数据失败". */
#define XPUPLOAD_ERR_READ_DATA 10006
/* The server's control answer granted no channel, or an answer carried a number that does
 * not fit the field it is read into. "channel data error" / "通道数据异常". */
#define XPUPLOAD_ERR_NO_CHANNELS 10007
/* The server's channel data are unusable (an unreadable grant, a channel or offset that is
 * not valid, 32 data answers in a row that add nothing, or channels that keep waiting after
 * two fresh control packets). Same texts as 10007. */
#define XPUPLOAD_ERR_CHANNEL_DATA 10008
/* A data packet without a valid channel. "channel check error" / "通道校验出错". */
#define XPUPLOAD_ERR_CHANNEL_CHECK 10009
/* A packet whose task no longer exists. Internal: the packet is dropped and no host callback
 * carries it; listed because it appears in log lines. */
#define XPUPLOAD_ERR_TASK_GONE 10010
/* The delegate's createFile gave the task no file object. Logged only: the task itself ends
 * with XPUPLOAD_ERR_READ_DATA ("打开文件失败，请检查本地文件"). */
#define XPUPLOAD_ERR_NO_FILE_OBJECT (-789)

/* ---- Background hashing results (onCalcSHAFinish) ----------------------------------- */

/* The hashing job could not allocate its 512 KiB block buffer; the list holds the entries
 * made before. */
#define XPUPLOAD_ERR_HASH_BUFFER 40002

/* ---- Transport failures: XPUPLOAD_TRANSPORT_BASE + the session's result ---------------- */

/* A request that failed in the HTTP layer ends its task with 100000 + c, where c is libcurl's
 * CURLcode or one of the session's own results (109, 110, 100004, 100005; the last two give
 * 200004 and 200005). The request was re-sent twice before the task gave up. */
#define XPUPLOAD_TRANSPORT_BASE 100000
#define XPUPLOAD_ERR_PROXY_UNRESOLVED 100005  /* CURLE_COULDNT_RESOLVE_PROXY */
#define XPUPLOAD_ERR_HOST_UNRESOLVED 100006   /* CURLE_COULDNT_RESOLVE_HOST */
#define XPUPLOAD_ERR_CONNECT 100007           /* CURLE_COULDNT_CONNECT: host or proxy */
#define XPUPLOAD_ERR_ANSWER_TOO_LARGE 100023  /* an answer body over 1 MiB */
#define XPUPLOAD_ERR_TIMEOUT 100028           /* 90 s without an answer (cap time excluded) */
#define XPUPLOAD_ERR_TLS_HANDSHAKE 100035     /* CURLE_SSL_CONNECT_ERROR */
#define XPUPLOAD_ERR_SEND 100055              /* CURLE_SEND_ERROR */
#define XPUPLOAD_ERR_RECEIVE 100056           /* CURLE_RECV_ERROR: reset, or a proxy refused */
#define XPUPLOAD_ERR_TLS_UNTRUSTED 100060     /* the server's certificate is not trusted */
#define XPUPLOAD_ERR_CA_FILE 100077           /* the CA file could not be read */
#define XPUPLOAD_ERR_SOCKET_WATCHDOG 100109   /* the session's watchdog: no socket to wait on */
#define XPUPLOAD_ERR_REQUEST_REMOVED 100110   /* a request taken back (cancel, reset) */
#define XPUPLOAD_ERR_SESSION_WRONG_HANDLE 200004 /* a completion named another handle */
#define XPUPLOAD_ERR_SESSION_NOT_DONE 200005     /* a completion that was not "done" */

/* ---- HTTP statuses: XPUPLOAD_HTTP_STATUS_BASE + status ------------------------------- */

/* The message tables carry texts for 200000 + an HTTP status (200404 "Not Found"); the
 * library itself does not look at statuses today, so these arrive only as a server's
 * "retcode". */
#define XPUPLOAD_HTTP_STATUS_BASE 200000

/* ---- Return codes of the C interface (xpupload.h) ----------------------------------- */

/* A required pointer is NULL, or a struct's struct_size is smaller than its first version. */
#define XPUPLOAD_E_INVALID_ARGUMENT (-3001)
/* The call needs the host's callbacks and xpupload_init has not been called, or
 * xpupload_fini has ended the library and xpupload_init has not been called again. */
#define XPUPLOAD_E_NOT_INITIALIZED (-3002)
/* xpupload_set_ip_config on Windows: the configuration path is not valid UTF-8 (the C++
 * class throws std::range_error("bad conversion") there). */
#define XPUPLOAD_E_BAD_CONVERSION (-3003)
/* The library could not allocate memory for the call's result. */
#define XPUPLOAD_E_NO_MEMORY (-3004)
/* The file could not be used: no file object, open failed, or a read delivered nothing
 * (xpupload_get_file_size, xpupload_calc_sha). The log line says which. */
#define XPUPLOAD_E_FILE (-3005)
/* xpupload_set_ip_config: init gave no configuration directory, so nothing was written. */
#define XPUPLOAD_E_NO_CONFIG_PATH (-3006)
/* Any other failure inside the library; nothing was thrown to the host. */
#define XPUPLOAD_E_INTERNAL (-3007)

/* ---- The xpupload tool's own results (never produced by the library) ----------------- */

#define XPUPLOAD_TOOL_HASH_FAILED (-1001)  /* the file could not be hashed */
#define XPUPLOAD_TOOL_STALLED (-1002)      /* no progress for the stall time; stopped */
#define XPUPLOAD_TOOL_STOPPED (-1003)      /* stopped by the user (Ctrl-C) */
#define XPUPLOAD_TOOL_NOT_VERIFIED (-1004) /* uploaded, but the stored copy does not match */
#define XPUPLOAD_TOOL_NOT_USABLE (-1005)   /* refused while listing (empty, unreadable) */
#define XPUPLOAD_TOOL_FILE_CHANGED (-1006) /* the file changed during its upload: not uploaded */
#define XPUPLOAD_TOOL_NO_KEY (-1007)       /* --key-command gave no key for the file */

/* ---- Helpers -------------------------------------------------------------------------- */

/* Nonzero when code is a transport failure; *_result gives libcurl's or the session's code. */
static inline int xpupload_is_transport_error(int32_t code) {
  return (code > XPUPLOAD_TRANSPORT_BASE && code < XPUPLOAD_TRANSPORT_BASE + 1000) ||
         code == XPUPLOAD_ERR_SESSION_WRONG_HANDLE || code == XPUPLOAD_ERR_SESSION_NOT_DONE;
}
static inline int32_t xpupload_transport_result(int32_t code) {
  return code - XPUPLOAD_TRANSPORT_BASE;
}
/* Nonzero for 200000 + an HTTP status from 100 to 599 (200004 and 200005 are transport). */
static inline int xpupload_is_http_status_error(int32_t code) {
  return code >= XPUPLOAD_HTTP_STATUS_BASE + 100 && code < XPUPLOAD_HTTP_STATUS_BASE + 600;
}
static inline int32_t xpupload_http_status(int32_t code) {
  return code - XPUPLOAD_HTTP_STATUS_BASE;
}

/* Where a code was received; the same value can mean different things in two places. */
typedef enum xpupload_code_origin {
  XPUPLOAD_ORIGIN_UPLOAD = 1,  /* onTaskFinish / on_task_finish */
  XPUPLOAD_ORIGIN_HASHING = 2, /* onCalcSHAFinish / on_calc_sha_finish */
  XPUPLOAD_ORIGIN_CALL = 3,    /* the return value of an xpupload_ function */
  XPUPLOAD_ORIGIN_TOOL = 4     /* a result of the xpupload tool: upload codes and its own */
} xpupload_code_origin;

#ifdef __cplusplus
extern "C" {
#endif

/* The stable name of code as received at origin, spelt as its macro here
 * ("XPUPLOAD_ERR_READ_DATA", "XPUPLOAD_OK"): the upload codes and transport codes at
 * XPUPLOAD_ORIGIN_UPLOAD, with "XPUPLOAD_ERR_TRANSPORT" or "XPUPLOAD_ERR_HTTP_STATUS" for a
 * member of those families without a name of its own; XPUPLOAD_ERR_HASH_BUFFER and
 * XPUPLOAD_ERR_READ_DATA at XPUPLOAD_ORIGIN_HASHING; the XPUPLOAD_E_ codes at
 * XPUPLOAD_ORIGIN_CALL; the upload names and the XPUPLOAD_TOOL_ codes at XPUPLOAD_ORIGIN_TOOL.
 * NULL for any other code: one the library does not produce there, that is a server's
 * "retcode" or the host's own file result (which, when it equals a library code, is named as
 * that code). The string is static. Any thread, any time, before init too. */
XPUPLOAD_EXPORT const char* xpupload_code_name(int32_t code, xpupload_code_origin origin);

#ifdef __cplusplus
}
#endif

#endif /* XPUPLOAD_ERRORS_H */
