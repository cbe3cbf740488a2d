// Owned OpenSSL objects: std::unique_ptr with the matching free function, so that every early
// return of the server's start-up and of certificate generation releases what it made.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

template <typename T, void (*Free)(T*)>
struct xpOpenSslFree {
  void operator()(T* p) const { Free(p); }
};

using xpPkeyPtr = std::unique_ptr<EVP_PKEY, xpOpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using xpX509Ptr = std::unique_ptr<X509, xpOpenSslFree<X509, X509_free>>;
using xpX509ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, xpOpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;
using xpBignumPtr = std::unique_ptr<BIGNUM, xpOpenSslFree<BIGNUM, BN_free>>;
using xpBioPtr = std::unique_ptr<BIO, xpOpenSslFree<BIO, BIO_free_all>>;
