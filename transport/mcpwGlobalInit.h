// One-time set-up of libcurl and OpenSSL for the whole process.
#pragma once

namespace mcpw {

// Initialises OpenSSL without its exit-time clean-up, then libcurl, once per process. The
// library's threads (session loops, the pool's worker) may still be using OpenSSL while the
// host exits; OpenSSL's own atexit clean-up would pull its state from under them and crash
// the host on its way out.
void initTransportLibraries();

}  // namespace mcpw
