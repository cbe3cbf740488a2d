// xpSecureWipe: overwrites memory with zeros in a way the compiler may not drop as a dead
// store, for buffers that held file contents or digests. Safe from any thread.
#pragma once

#include <cstddef>

void xpSecureWipe(void* data, size_t size);
