// Must not compile: the check script expects the compiler to refuse this log call, whose
// "%lld" is given an int. If it compiles, log formats are no longer checked.
#include "common/xpLog.h"

static const char* const kLogUnit = "..\\xpImpl\\xpUploadSDK.cpp";

void logsAWrongType(int value) { XPLOG_INFO("value=%lld", value); }
