/*
 * Keeps a private shared copy of the host's table, or gives null when xpReadHostStruct rejects it.
 */
#include "xpImpl/capi/xpCCallbacks.h"

#include "xpImpl/capi/xpCStruct.h"

xpCCallbacks xpCopyCallbacks(const xpupload_callbacks* table) {
  auto copy = std::make_shared<xpupload_callbacks>();
  if (!xpReadHostStruct(table, XP_FIRST_VERSION_SIZE(xpupload_callbacks, on_calc_sha_finish),
                        copy.get())) {
    return nullptr;
  }
  return copy;
}
