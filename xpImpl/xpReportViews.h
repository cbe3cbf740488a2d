// xpReportViews: the views the statistics units (xpReportData, xpReportDataEx, the batch
// flush of xpBatchReporter, xpTaskDetecter) are built with, and all they take: the settings
// (report host, identity), the host link (getISP), the batch list a record's line joins, and
// the runtime, whose clock stamps the records and which sends a task's record. Made from the
// core's views (xpCoreViews), so a record never holds the registry or the speed record.
#pragma once

#include <memory>

#include "xpImpl/xpCoreViews.h"

struct xpReportViews {
  std::shared_ptr<const xpSettingsView> settings;
  std::shared_ptr<const xpHostLink> host;
  std::shared_ptr<xpBatchReporter> batch;
  std::shared_ptr<xpRuntime> runtime;

  xpReportViews() = default;
  // Takes the four members out of the core's views; the others stay behind.
  xpReportViews(const xpCoreViews& views)  // NOLINT: a narrowing, meant to be implicit
      : settings(views.settings), host(views.host), batch(views.batch), runtime(views.runtime) {}
};
