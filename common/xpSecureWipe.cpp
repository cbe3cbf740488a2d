/*
 * Picks the wipe by platform: SecureZeroMemory on Windows, OPENSSL_cleanse everywhere else.
 */
#include "common/xpSecureWipe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <openssl/crypto.h>
#endif

void xpSecureWipe(void* data, size_t size) {
#if defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  OPENSSL_cleanse(data, size);
#endif
}
