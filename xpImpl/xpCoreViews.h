// xpCoreViews: what the core hands a unit at construction instead of the unit reaching for
// the core: the settings (read on every call), the host link, the measured speed, the
// registry, the batch list of the statistics records and the runtime (clock, serial queues,
// slice dispatch, slice buffers, sending). The core's views() gives its own; a test builds a
// task, a slice or a hasher from fakes, without the core.
//
// The members are shared so a unit may keep what it uses; the core's are never destroyed.
// A unit keeps only the members it names in its own header; the others may be empty.
#pragma once

#include <memory>

#include "xpImpl/xpHostLink.h"
#include "xpImpl/xpRuntime.h"
#include "xpImpl/xpSettingsView.h"
#include "xpImpl/xpSpeedRecord.h"
#include "xpImpl/xpTaskRegistry.h"

class xpBatchReporter;

struct xpCoreViews {
  std::shared_ptr<const xpSettingsView> settings;
  std::shared_ptr<const xpHostLink> host;
  std::shared_ptr<xpSpeedRecord> speed;
  std::shared_ptr<xpTaskRegistry> registry;
  std::shared_ptr<xpBatchReporter> batch;
  std::shared_ptr<xpRuntime> runtime;
};
