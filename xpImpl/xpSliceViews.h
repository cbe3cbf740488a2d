// xpSliceViews: the views a packet (xpUploadSliceBase and its four kinds) is built with, and
// all it takes: the settings every request reads, the runtime that lends its buffers and
// sends it, and the speed record the speed-test packet fills. Made from the core's views
// (xpCoreViews) where a task or a test has those, so a packet never holds the rest.
#pragma once

#include <memory>

#include "xpImpl/xpCoreViews.h"

struct xpSliceViews {
  std::shared_ptr<const xpSettingsView> settings;
  std::shared_ptr<xpRuntime> runtime;
  std::shared_ptr<xpSpeedRecord> speed;

  xpSliceViews() = default;
  // Takes the three members out of the core's views; the others stay behind.
  xpSliceViews(const xpCoreViews& views)  // NOLINT: a narrowing, meant to be implicit
      : settings(views.settings), runtime(views.runtime), speed(views.speed) {}
};
