// Must compile with every compiler of the check: the conversions the library's log calls
// use, each with its proper type. mingw-w64 checks these against C99 (gnu_printf), not the
// Microsoft runtime, which would refuse %zu and read %lu as 32 bits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xpLog.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSDK.cpp";

void logsEveryConversion(long long a, size_t b, unsigned long c, unsigned d, int e,
                         const std::string& f) {
  XPLOG_INFO("%lld %zu %lu %u %d %s", a, b, c, d, e, f.c_str());
}
