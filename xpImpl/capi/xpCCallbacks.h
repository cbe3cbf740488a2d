// xpCCallbacks: the host's C callback table as the library keeps it. Copied from the host's
// table up to its struct_size (members a host built against an older header does not have
// stay NULL), and shared by the delegate adapter and every file adapter it made, so a file
// is handed back through the table that made it even after a second init.
#pragma once

#include <memory>

#include "xpupload.h"

using xpCCallbacks = std::shared_ptr<const xpupload_callbacks>;

// Null when table is null or smaller than the first version of the struct.
xpCCallbacks xpCopyCallbacks(const xpupload_callbacks* table);
