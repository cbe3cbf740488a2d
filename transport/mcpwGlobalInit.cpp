#include "transport/mcpwGlobalInit.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#if !defined(_WIN32)
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#endif

namespace mcpw {

namespace {

// How long the exit hold waits for the library's threads to leave libcurl (a call there is
// short: the loops never block inside libcurl), after which the process exits anyway.
constexpr auto kExitHoldLimit = std::chrono::seconds(2);

// Shared by the scopes, taken for good by the exit hold. Never destroyed: the loops may
// still reach it while the process exits.
std::shared_mutex& exitGate() {
  static std::shared_mutex& gate = *new std::shared_mutex();
  return gate;
}

// Set by the exit hold on the thread that runs the process's exit. Trivial, so it is usable
// until the very end.
thread_local bool tExiting = false;

}  // namespace

void initTransportLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
#if !defined(_WIN32)
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
#endif
    // On Windows this also starts Winsock (WSAStartup) for the library's sockets and select().
    curl_global_init(CURL_GLOBAL_DEFAULT);
#if !defined(_WIN32)
    // On Windows the other threads are gone before a DLL's exit functions run.
    std::atexit(holdTransfersForExit);
#endif
  });
}

// The exiting thread never takes the gate: it may hold it whole already, and taking a shared
// hold on a gate one holds whole is a deadlock the standard library reports by throwing.
LibraryCallScope::LibraryCallScope() : entered_(!tExiting) {
  if (entered_) exitGate().lock_shared();
}

LibraryCallScope::~LibraryCallScope() {
  if (entered_) exitGate().unlock_shared();
}

bool onExitingThread() { return tExiting; }

void holdTransfersForExit() {
  // Marked first: even if the wait below gives up, OpenSSL's clean-up follows and this thread
  // (which may go on to a host's fini) must stay out of libcurl.
  tExiting = true;
  // try_lock never queues, so a scope taken inside another (shared twice) cannot deadlock.
  const auto deadline = std::chrono::steady_clock::now() + kExitHoldLimit;
  while (!exitGate().try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace mcpw
