// What the Results window shows of a run record, and the plain-text summary
// its Copy button gives.
#pragma once

#include <string>

#include "app/run_record.h"
#include "platform/dialogs/results_window.h"

// `record` null: no run has been made yet. `elapsed`: seconds since the run
// began. `canSave`: a run has ended, so Save... has something to write.
platform::ResultsChartData ChartDataOf(const RunRecord* record, int64_t elapsed, bool canSave);
