// xpCoreViews: what the core hands a unit at construction instead of the unit reaching for
// the core: the settings (read on every call), the host link, the measured speed, the
// registry, the dispatcher, the clock, the scheduler of delayed jobs and the batch list of
// the statistics records. The core's views() gives its own; a test builds a
// task, a slice or a hasher from fakes, without the core.
//
// The members are shared so a unit may keep what it uses; the core's are never destroyed.
// A unit uses only the members it names in its own header; the others may be empty.
#pragma once

#include <memory>

#include "common/xpClock.h"
#include "xpImpl/xpHostLink.h"
#include "xpImpl/xpJobScheduler.h"
#include "xpImpl/xpSettingsView.h"
#include "xpImpl/xpSliceDispatcher.h"
#include "xpImpl/xpSpeedRecord.h"
#include "xpImpl/xpTaskRegistry.h"

class xpBatchReporter;

struct xpCoreViews {
  std::shared_ptr<const xpSettingsView> settings;
  std::shared_ptr<const xpHostLink> host;
  std::shared_ptr<xpSpeedRecord> speed;
  std::shared_ptr<xpTaskRegistry> registry;
  std::shared_ptr<xpSliceDispatcher> dispatcher;
  std::shared_ptr<const xpClock> clock;
  std::shared_ptr<xpJobScheduler> scheduler;
  std::shared_ptr<xpBatchReporter> batch;
};
