/*
 * Makes a self-signed CA and a localhost server certificate signed by it, and hands them out as
 * PEM text, as files or as parsed OpenSSL objects. generate() builds the CA first, because the
 * leaf takes its issuer name, authority key identifier and signature from it, then encodes both
 * certificates and the leaf's key. The CA's private key is not encoded and goes away when
 * generate() returns, so nothing more can be signed under that CA. The helpers report failure as
 * false or a null handle, which generate() turns into an error text.
 */
#include "server/xpTlsIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "server/xpOpenSslHandles.h"

namespace {

// Appends the oldest entry of this thread's OpenSSL error queue to `what`, then empties the queue
// so that a later failure does not report a leftover entry.
std::string opensslError(const char* what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

bool fail(std::string* error, const char* what) {
  if (error) *error = opensslError(what);
  return false;
}

xpPkeyPtr newKey() { return xpPkeyPtr(EVP_EC_gen("P-256")); }

// Adds one v3 extension given in OpenSSL's configuration syntax ("critical,CA:TRUE").
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context names the issuer and the subject because "hash" reads the subject's public key and
  // "keyid:always" reads the issuer's key identifier. Both must therefore be in place before the
  // extension is added.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  xpX509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key` named `commonName`, not yet signed. The serial is 16 random bytes
// so that certificates of successive runs never collide in a client's cache.
xpX509Ptr newCertificate(EVP_PKEY* key, const char* commonName, long notBeforeSeconds,
                         long notAfterSeconds) {
  xpX509Ptr cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;  // keep the serial positive
  xpBignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) == nullptr)
    return nullptr;
  // Both limits are offsets in seconds from now: -3600 is an hour ago, and a negative end makes a
  // certificate that has already expired.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterSeconds))
    return nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("xpupload local"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                 0) != 1)
    return nullptr;
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  return cert;
}

// Encodes the certificate when `cert` is given, else the key; the other argument is ignored. The
// key is written without a passphrase.
bool toPem(X509* cert, EVP_PKEY* key, std::string& out) {
  xpBioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return false;
  int ok = cert ? PEM_write_bio_X509(bio.get(), cert)
                : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  if (ok != 1) return false;
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed on
  // return.
  out.assign(data, static_cast<size_t>(len));
  return true;
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode,
               std::string* error) {
  // An empty path means the caller does not want this file, which counts as success.
  if (path.empty()) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = fd >= 0;
  // open() keeps an existing file's mode: narrow it for the key.
  if (ok) ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  // write() may take only part of the text, so the loop goes on from `done`; an interrupted call
  // is simply repeated.
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

bool xpTlsIdentity::generate(xpTlsIdentity& out, std::string* error, int validDays) {
  Shape shape;
  // 30 days become 2592000 seconds. The start stays at the Shape default of an hour ago.
  shape.leafNotAfterSeconds = 86400L * validDays;
  return generate(out, shape, error);
}

bool xpTlsIdentity::generate(xpTlsIdentity& out, const Shape& shape, std::string* error) {
  xpPkeyPtr caKey = newKey();
  if (!caKey) return fail(error, "CA key generation failed");
  // The CA must cover the leaf's start: a leaf starting at -7200 moves the CA's start to -7200,
  // while one starting at -60 leaves it at -3600. A leaf that ends at or before now gets a CA
  // valid for 30 days, so only the leaf is expired.
  const long caStart = shape.leafNotBeforeSeconds < -3600 ? shape.leafNotBeforeSeconds : -3600;
  const long caEnd = shape.leafNotAfterSeconds > 0 ? shape.leafNotAfterSeconds : 30L * 86400;
  xpX509Ptr ca = newCertificate(caKey.get(), "xpupload test CA", caStart, caEnd);
  if (!ca) return fail(error, "CA certificate build failed");
  // Issuer and subject are the same name, which makes this a root. The signature comes last
  // because it covers the name and the extensions; a change after it would invalidate the
  // certificate.
  if (X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0)
    return fail(error, "CA certificate signing failed");

  xpPkeyPtr leafKey = newKey();
  if (!leafKey) return fail(error, "server key generation failed");
  xpX509Ptr leaf = newCertificate(leafKey.get(), "localhost", shape.leafNotBeforeSeconds,
                                  shape.leafNotAfterSeconds);
  if (!leaf) return fail(error, "server certificate build failed");
  // The subject names come from the shape, so a bad list fails here. The authority key identifier
  // is copied from the CA's subject key identifier, which was added above, and the CA's key signs,
  // not the leaf's.
  if (X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())) != 1 ||
      !addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(leaf.get(), ca.get(), NID_subject_alt_name, shape.leafNames.c_str()) ||
      !addExtension(leaf.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(leaf.get(), caKey.get(), EVP_sha256()) == 0)
    return fail(error, "server certificate signing failed");

  // The texts are collected in a local value, so `out` keeps its old content when encoding fails.
  xpTlsIdentity made;
  if (!toPem(ca.get(), nullptr, made.caCertPem) ||
      !toPem(leaf.get(), nullptr, made.serverCertPem) ||
      !toPem(nullptr, leafKey.get(), made.serverKeyPem))
    return fail(error, "PEM encoding failed");
  out = std::move(made);
  return true;
}

bool xpTlsIdentity::writeFiles(const std::string& caPath, const std::string& certPath,
                               const std::string& keyPath, std::string* error) const {
  // Stops at the first failure; files written before it stay on disk.
  return writeFile(caPath, caCertPem, 0644, error) &&
         writeFile(certPath, serverCertPem, 0644, error) &&
         writeFile(keyPath, serverKeyPem, 0600, error);
}

bool xpTlsIdentity::serverCredentials(xpX509Ptr& cert, xpPkeyPtr& key) const {
  // These BIOs read the strings in place without copying them, so the PEM members must not change
  // while this runs.
  xpBioPtr certBio(BIO_new_mem_buf(serverCertPem.data(), static_cast<int>(serverCertPem.size())));
  xpBioPtr keyBio(BIO_new_mem_buf(serverKeyPem.data(), static_cast<int>(serverKeyPem.size())));
  if (!certBio || !keyBio) return false;
  cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  return cert && key;
}
