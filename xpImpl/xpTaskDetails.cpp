/*
 * Sorts a failed transfer into one xpTlsCheck value. The TLS library's verify number decides
 * first; the error text is searched only when that number is not one of those listed. Nothing is
 * kept between calls.
 */
#include "xpImpl/xpTaskDetails.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int kPeerFailedVerification = 60;  // CURLE_PEER_FAILED_VERIFICATION

// OpenSSL's X509_V_ERR numbers; named here so the library needs no OpenSSL header (Windows
// builds use Schannel).
constexpr long kUnableToGetIssuer = 2;
constexpr long kNotYetValid = 9;
constexpr long kExpired = 10;
constexpr long kSelfSignedLeaf = 18;
constexpr long kSelfSignedInChain = 19;
constexpr long kUnableToGetIssuerLocally = 20;
constexpr long kUnableToVerifyLeaf = 21;
constexpr long kUntrustedCert = 27;
constexpr long kHostnameMismatch = 62;
constexpr long kIpAddressMismatch = 64;

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

xpTlsCheck xpClassifyTlsFailure(int curlResult, long verifyResult, const std::string& errorText) {
  // Other libcurl results leave before the text is read, so a timeout whose text happens to
  // contain "expired" still gives none.
  if (curlResult != kPeerFailedVerification) return xpTlsCheck::none;
  switch (verifyResult) {
    case kNotYetValid:
    case kExpired:
      return xpTlsCheck::expired;
    case kHostnameMismatch:
    case kIpAddressMismatch:
      return xpTlsCheck::nameMismatch;
    case kUnableToGetIssuer:
    case kSelfSignedLeaf:
    case kSelfSignedInChain:
    case kUnableToGetIssuerLocally:
    case kUnableToVerifyLeaf:
    case kUntrustedCert:
      return xpTlsCheck::untrusted;
    // 0 and every number not listed above end up here and go on to the text search.
    default:
      break;
  }
  // libcurl checks the name itself after OpenSSL accepted the chain, and Schannel gives no
  // X509 number at all: their words tell.
  std::string text = errorText;
  // The words searched for below are all lower case. The unsigned char parameter keeps tolower
  // defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The groups are tried in order and the first match wins: a text with both "expired" and
  // "issuer" gives expired.
  if (contains(text, "expired") || contains(text, "not yet valid") ||
      contains(text, "not_time_valid")) {
    return xpTlsCheck::expired;
  }
  if (contains(text, "subject name") || contains(text, "hostname mismatch") ||
      contains(text, "match connection hostname") || contains(text, "cn_no_match") ||
      contains(text, "does not match target host") ||
      contains(text, "subjectaltname does not match") || contains(text, "wrong_principal")) {
    return xpTlsCheck::nameMismatch;
  }
  // SEC_E_UNTRUSTED_ROOT, for example, is sec_e_untrusted_root by now and matches
  // "untrusted_root".
  if (contains(text, "issuer") || contains(text, "self-signed") ||
      contains(text, "self signed") || contains(text, "untrusted_root") ||
      contains(text, "partial_chain") || contains(text, "unable to verify") ||
      contains(text, "not trusted") || contains(text, "unknown ca")) {
    return xpTlsCheck::untrusted;
  }
  // The certificate check did fail, so the answer must differ from none even when neither number
  // nor words tell why.
  return xpTlsCheck::other;
}
