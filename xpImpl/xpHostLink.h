// xpHostLink: the way a unit reaches the host's delegate for callbacks and file objects. The
// delegate is fetched for every call, never kept, so a later init's delegate is the one
// called. Log lines take the same road through the log sink (common/xpLog). The core
// implements it; tests hand units a fake.
//
// Thread safety: getDelegate may be called from any thread; it returns null before init.
#pragma once

#include <memory>

#include "xpRESTfulDelegate.h"

class xpHostLink {
 public:
  virtual ~xpHostLink() = default;
  virtual std::shared_ptr<xpRESTfulDelegate> getDelegate() const = 0;
};
