// xpCTableHost: a C callbacks table (include/xpupload.h) whose context is a TestDelegate, so
// that tests of the C interface drive the library exactly as a C host does and still record
// everything with TestDelegate's waits, file faults and log checks. Each callback turns its C
// arguments back into the delegate's: file handles are the delegate's TestFile objects, log
// messages arrive as "%s" lines, block states are split into 20-byte strings.
#pragma once

#include "support/TestDelegate.h"
#include "xpupload.h"

// The table for delegate, which must outlive every callback (tests keep it for the process).
xpupload_callbacks xpCTableFor(TestDelegate* delegate);
