// xpTaskDetails: what the library learnt about how a task ended, beside its code and message
// (which stay as they are): libcurl's own error text and which certificate check failed, the
// server's refusal text, the host's error number for the file. A plain value; the notes of a
// running task are kept in xpTaskDetailsBook, the details of an ending one in xpFinishingTask.
#pragma once

#include <cstdint>
#include <string>

// Which check of the server's certificate failed; the values are those of xpupload_tls_check.
enum class xpTlsCheck : int32_t { none = 0, untrusted = 1, expired = 2, nameMismatch = 3, other = 4 };

struct xpTaskDetails {
  std::string transportError;            // libcurl's error buffer of the failed request
  xpTlsCheck tlsCheck = xpTlsCheck::none;
  std::string serverMessage;             // the refusal's "retmsg"
  int32_t osError = 0;                   // the host's error number for the file
};

// Which certificate check failed, from a transfer's libcurl result, the TLS library's verify
// result (CURLINFO_SSL_VERIFYRESULT: OpenSSL's X509_V_ERR number, 0 when it has none) and
// libcurl's error text (OpenSSL's and Schannel's words). none unless the result is
// CURLE_PEER_FAILED_VERIFICATION (60). Pure; any thread.
xpTlsCheck xpClassifyTlsFailure(int curlResult, long verifyResult, const std::string& errorText);
