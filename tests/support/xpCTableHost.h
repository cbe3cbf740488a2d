// xpCTableHost: a C callbacks table (include/xpupload.h) whose context is a C++ delegate, so
// that tests and benchmarks of the C interface drive the library exactly as a C host does
// and still record everything with the delegate they use (TestDelegate's waits, file faults
// and log checks). Each callback turns its C arguments back into the delegate's: file handles
// are the delegate's file objects, log messages arrive as "%s" lines, block states are split
// into 20-byte strings.
#pragma once

#include <cstdint>
#include <string>

#include "xpRESTfulDelegate.h"
#include "xpupload.h"

// The table for delegate, which must outlive every callback (tests keep it for the process).
xpupload_callbacks xpCTableFor(xpRESTfulDelegate* delegate);

// xpupload_calc_sha's list as one byte string (count * 20 bytes); "" when it fails, its
// status in *status.
std::string xpCCalcSha(const std::string& path, int32_t* status = nullptr);
// xpupload_create_task for path with its block states (as xpCCalcSha gives them) and key,
// server address 127.0.0.1 and every other value 0 or empty; the task ID, "" on failure.
std::string xpCCreateTask(int64_t uin, const std::string& path, const std::string& states,
                          const std::string& key);
